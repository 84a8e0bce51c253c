// Console defaults of the box and the beep.
#include "platform/dialogs.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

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
  std::fprintf(stderr, "%s\n", Msg.c_str());
  std::fflush(stderr);
}

void Beep() {
  if (BeepHookRef()) {
    BeepHookRef()();
    return;
  }
  if (isatty(STDERR_FILENO)) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}

TShowMessageHook SetShowMessageHook(TShowMessageHook Hook) { return std::exchange(MessageHook(), std::move(Hook)); }

TBeepHook SetBeepHook(TBeepHook Hook) { return std::exchange(BeepHookRef(), std::move(Hook)); }
