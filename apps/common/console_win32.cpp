#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "console.h"

namespace vennick_cli {

// The C runtime's text mode would make every LF of the output CR LF (and
// change a raw answer's bytes).
void UseBinaryStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
}

// A closed standard stream has no handle here, and the runtime never hands
// its number to a socket or a file of the program's: nothing to hold.
void HoldClosedStandardStreams() {}

bool WriteAll(TStream Stream, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const unsigned chunk = Bytes.size() > 65536 ? 65536u : static_cast<unsigned>(Bytes.size());
    const int n = _write(static_cast<int>(Stream), Bytes.data(), chunk);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A console, not any character device: the runtime's _isatty says yes to NUL.
bool IsTerminal(TStream Stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(Stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

namespace {

std::atomic<int> Caught{0};
std::atomic<ULONGLONG> CaughtAt{0};

// A repeat this soon after the first is the same request sent twice (an
// event sent to a process group that holds the program twice over); far
// below the time a person takes to press a key again.
constexpr ULONGLONG RepeatMilliseconds = 100;

// Called on a thread of the system's own. Ctrl-C and Ctrl-Break are the
// terminal's interrupt, the closing of the console (or the session) its end.
BOOL WINAPI OnControl(DWORD Event) {
  const int status = Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT ? 130 : 143;
  const ULONGLONG now = GetTickCount64();
  int none = 0;
  if (Caught.load() == 0) CaughtAt.store(now);
  if (!Caught.compare_exchange_strong(none, status) && now - CaughtAt.load() >= RepeatMilliseconds)
    ExitProcess(static_cast<UINT>(none));
  return TRUE;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnControl, TRUE); }

int InterruptStatus() { return Caught.load(); }

namespace {

bool NamesUtf8(std::string Locale) {
  for (char& c : Locale) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto dot = Locale.find('.');
  if (dot == std::string::npos) return false;
  const std::string set = Locale.substr(dot + 1, Locale.find('@') - dot - 1);
  return set == "utf-8" || set == "utf8";
}

}  // namespace

// A locale named the way the same tool is told on other systems (LC_ALL,
// LC_CTYPE, LANG, the first that is set) decides; without one, the code page
// in which text reaches the user: the console's when the output is a console,
// the system's ANSI code page otherwise.
TTextForm LocaleTextForm() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return NamesUtf8(value) ? TTextForm::Utf8 : TTextForm::Bytes;
  }
  const UINT page = IsTerminal(TStream::Out) ? GetConsoleOutputCP() : GetACP();
  return page == CP_UTF8 ? TTextForm::Utf8 : TTextForm::Bytes;
}

bool AsksForUsage(std::string_view Arg) { return Arg == "/?"; }

}  // namespace vennick_cli
