// The box and the beep of the window system: a task-modal message box with an
// OK button, and the default sound.
#include "../common/dialogs_backend.h"
#include "internal.h"

void backend::ShowMessageBox(const AnsiString& Msg) { win32::ShowBox(Msg.c_str()); }

void backend::SoundBeep() { win32::SoundBeep(); }
