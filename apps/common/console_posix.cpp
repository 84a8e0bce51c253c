#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console.h"

namespace vennick_cli {

void UseBinaryStandardStreams() {}

// /dev/null opened the wrong way round: reading standard input and writing
// the outputs then fail as they would on a closed descriptor.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

bool WriteAll(TStream Stream, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(Stream), Bytes.data(), Bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool IsTerminal(TStream Stream) { return ::isatty(static_cast<int>(Stream)) != 0; }

namespace {

volatile std::sig_atomic_t Caught = 0;

extern "C" void OnInterrupt(int Signal) {
  if (Caught == 0) {
    Caught = Signal;
    return;
  }
  // The second: the death that the signal brings by default, once this
  // handler returns and the signal is no longer blocked.
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The program goes on where it was and sees the interrupt when it looks.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

int InterruptStatus() { return Caught == 0 ? 0 : 128 + Caught; }

TTextForm LocaleTextForm() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0 ? TTextForm::Utf8 : TTextForm::Bytes;
}

bool AsksForUsage(std::string_view) { return false; }

}  // namespace vennick_cli
