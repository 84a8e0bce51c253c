#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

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
timespec CaughtAt{};  // when the first came; written before Caught

// A repeat this soon after the first is the same request sent twice:
// timeout(1) signals the program and then the process group it made for it,
// and a signal sent to a group that holds the program twice over does the
// same. Far below the time a person takes to press a key again.
constexpr long RepeatMilliseconds = 100;

extern "C" void OnInterrupt(int Signal) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (Caught == 0) {
    CaughtAt = now;
    Caught = Signal;
    return;
  }
  const long long since = (now.tv_sec - CaughtAt.tv_sec) * 1000LL + (now.tv_nsec - CaughtAt.tv_nsec) / 1000000;
  if (since < RepeatMilliseconds) return;
  // A second one: the death that the signal brings by default, once this
  // handler returns and the signal is no longer blocked.
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // Neither interrupts the other's handler.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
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
