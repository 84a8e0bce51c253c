// Message boxes and beeps, with hooks through which a host or a test replaces
// the console defaults.
#pragma once

#include <functional>

#include "types.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

// Shows a modal box with the text and an OK button; returns when it is closed.
// The console default writes the text as one line to standard error.
void ShowMessage(const AnsiString& Msg);
// The default beep: BEL on standard error when it is a terminal.
void Beep();

using TShowMessageHook = std::function<void(const AnsiString&)>;
using TBeepHook = std::function<void()>;

// Each returns the hook it replaces; an empty hook restores the default.
TShowMessageHook SetShowMessageHook(TShowMessageHook Hook);
TBeepHook SetBeepHook(TBeepHook Hook);

#include "end_windows_names.h"
