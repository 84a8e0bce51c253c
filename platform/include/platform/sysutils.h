#pragma once

#include "platform/types.h"

// Decimal text, with a leading "-" for negative values.
AnsiString IntToStr(Integer Value);
