// Console defaults of the box and the beep.
#include <unistd.h>

#include <cstdio>

#include "../common/dialogs_backend.h"

void backend::ShowMessageBox(const AnsiString& Msg) {
  std::fprintf(stderr, "%s\n", Msg.c_str());
  std::fflush(stderr);
}

void backend::SoundBeep() {
  if (isatty(STDERR_FILENO)) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}
