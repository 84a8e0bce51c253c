#pragma once

#include "types.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

// Decimal text, with a leading "-" for negative values.
AnsiString IntToStr(Integer Value);

// Tells the system that the block of Size bytes at Block, just reserved, is
// about to be written from end to end, so that it may back the block with
// large pages: a block of many megabytes then costs a few page faults rather
// than one for every small page. Only a hint: the block, its contents and its
// owner's way of freeing it stay as they are, and where the system has
// nothing of the kind, or the block is too small to gain, it does nothing.
void AdviseLargeBlock(void* Block, std::size_t Size);

#include "end_windows_names.h"
