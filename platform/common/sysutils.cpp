/*
 * Gives the decimal text of Value, with a minus sign when negative.
 */
#include "platform/sysutils.h"

AnsiString IntToStr(Integer Value) { return std::to_string(Value); }
