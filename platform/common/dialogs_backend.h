// The box and the beep that each backend provides, used while no hook
// replaces them.
#pragma once

#include "platform/types.h"

namespace backend {
void ShowMessageBox(const AnsiString& Msg);
void SoundBeep();
}  // namespace backend
