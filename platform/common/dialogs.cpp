// ShowMessage and Beep, with the hooks through which a host or a test replaces
// the backend's own box and beep.
#include "platform/dialogs.h"

#include <utility>

#include "dialogs_backend.h"

namespace {
TShowMessageHook& MessageHook() {
  static TShowMessageHook hook;
  return hook;
}
TBeepHook& BeepHookRef() {
  static TBeepHook hook;
  return hook;
}
}  // namespace

void ShowMessage(const AnsiString& Msg) {
  if (MessageHook()) {
    MessageHook()(Msg);
    return;
  }
  backend::ShowMessageBox(Msg);
}

void Beep() {
  if (BeepHookRef()) {
    BeepHookRef()();
    return;
  }
  backend::SoundBeep();
}

TShowMessageHook SetShowMessageHook(TShowMessageHook Hook) { return std::exchange(MessageHook(), std::move(Hook)); }

TBeepHook SetBeepHook(TBeepHook Hook) { return std::exchange(BeepHookRef(), std::move(Hook)); }
