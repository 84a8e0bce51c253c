#pragma once

#include "types.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

// Decimal text, with a leading "-" for negative values.
AnsiString IntToStr(Integer Value);

#include "end_windows_names.h"
