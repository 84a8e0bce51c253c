// vennick: a finger(1)-style client. Every query runs on a TVennick of its
// own, driven the way a host application drives the component: its boxes and
// beeps come through the dialog hooks, the time limit through a timer on a
// hidden window that cancels the running query.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/forms.h"
#include "terminal_text.h"
#include "vennick/vennick.h"

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

namespace {

using vennick_cli::TerminalSafe;

constexpr const char* Program = "vennick";
constexpr int ExitAnswered = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
// The largest limit whose milliseconds still fit a timer's interval.
constexpr double MaxTimeoutSeconds = 2147483.0;

struct TTarget {
  std::string Host;
  std::string Query;
};

struct TOptions {
  bool Long = false;
  bool Raw = false;
  int Port = 79;
  double TimeoutSeconds = 30;
  std::vector<std::string> Targets;
};

void WriteAll(int Fd, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t n = ::write(Fd, Bytes.data(), Bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ErrorLine(std::string_view Text) {
  std::string line(Text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

struct TUsageError {
  std::string Message;
};

void Usage(std::FILE* To) {
  std::fprintf(To,
               "Usage: %s [options] [TARGET...]\n"
               "Query finger servers (RFC 1288), one query per target, in order.\n"
               "\n"
               "Targets:\n"
               "  user@host       ask host about user\n"
               "  @host           ask host for its list of users\n"
               "  user@a@b        ask b to forward the query user@a\n"
               "  user            ask localhost about user\n"
               "  (none)          ask localhost for its list of users\n"
               "\n"
               "Options:\n"
               "  -l, --long          the long form (the query is sent with \"/W \" before it)\n"
               "  -p, --port PORT     the port to connect to (default 79)\n"
               "  -t, --timeout SECS  give up on a query after SECS seconds (default 30, 0: no limit)\n"
               "      --raw           write the responses exactly as received\n"
               "  -h, --help          show this help\n"
               "      --version       show the version\n"
               "\n"
               "Exit status: 0 when every query was answered, 1 when any failed, 2 for a usage error.\n",
               Program);
}

int ParsePort(std::string_view Text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), port);
  if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || port < 1 || port > 65535)
    throw TUsageError{"bad port '" + std::string(Text) + "' (expected a number from 1 to 65535)"};
  return port;
}

double ParseTimeout(std::string_view Text) {
  // Plain decimal only: no sign, no exponent, no "inf" or "nan".
  const bool digitsAndPoint = !Text.empty() && Text.find_first_not_of("0123456789.") == std::string_view::npos &&
                              Text.find_first_of("0123456789") != std::string_view::npos;
  double seconds = -1;
  if (digitsAndPoint) {
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), seconds);
    if (ec != std::errc() || end != Text.data() + Text.size()) seconds = -1;
  }
  if (seconds < 0 || seconds > MaxTimeoutSeconds)
    throw TUsageError{"bad time limit '" + std::string(Text) + "' (expected seconds from 0 to 2147483)"};
  return seconds;
}

// Returns false when the run ends here (help or version shown).
bool ParseArguments(int argc, char** argv, TOptions& Options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      Options.Targets.emplace_back(arg);
      continue;
    }
    auto valueOf = [&](std::string_view Name) -> std::string_view {
      if (i + 1 >= argc) throw TUsageError{"option '" + std::string(Name) + "' needs a value"};
      return argv[++i];
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string_view name = arg.substr(0, eq);
      const bool hasValue = eq != std::string_view::npos;
      const std::string_view inlineValue = hasValue ? arg.substr(eq + 1) : std::string_view();
      auto takesNoValue = [&] {
        if (hasValue) throw TUsageError{"option '" + std::string(name) + "' takes no value"};
      };
      if (name == "--help") {
        takesNoValue();
        Usage(stdout);
        return false;
      } else if (name == "--version") {
        takesNoValue();
        std::printf("%s %s\n", Program, VENNICK_VERSION);
        return false;
      } else if (name == "--long") {
        takesNoValue();
        Options.Long = true;
      } else if (name == "--raw") {
        takesNoValue();
        Options.Raw = true;
      } else if (name == "--port") {
        Options.Port = ParsePort(hasValue ? inlineValue : valueOf(name));
      } else if (name == "--timeout") {
        Options.TimeoutSeconds = ParseTimeout(hasValue ? inlineValue : valueOf(name));
      } else {
        throw TUsageError{"unknown option '" + std::string(name) + "'"};
      }
    } else {
      // A cluster of short options, as in "-lp 7979" or "-t5".
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        const std::string_view rest = arg.substr(k + 1);
        const std::string name = std::string("-") + c;
        if (c == 'l') {
          Options.Long = true;
        } else if (c == 'h') {
          Usage(stdout);
          return false;
        } else if (c == 'p') {
          Options.Port = ParsePort(rest.empty() ? valueOf(name) : rest);
          break;
        } else if (c == 't') {
          Options.TimeoutSeconds = ParseTimeout(rest.empty() ? valueOf(name) : rest);
          break;
        } else {
          throw TUsageError{"unknown option '" + name + "'"};
        }
      }
    }
  }
  return true;
}

// user@host asks host about user; the last '@' picks the host, so that
// user@a@b asks b to forward "user@a". Without a host, localhost is asked.
TTarget ParseTarget(const std::string& Arg, bool Long) {
  TTarget t;
  const std::size_t at = Arg.rfind('@');
  if (at == std::string::npos) {
    t.Host = "localhost";
    t.Query = Arg;
  } else {
    t.Host = Arg.substr(at + 1);
    t.Query = Arg.substr(0, at);
  }
  if (t.Host.empty()) throw TUsageError{"no host name in '" + Arg + "'"};
  if (Long) t.Query = "/W " + t.Query;
  // The query goes out as one line; a line break inside it would smuggle in
  // a second query.
  if (t.Query.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw TUsageError{"the query in '" + Arg + "' holds a line break or NUL; a query is one line"};
  return t;
}

// One query on one component. The component reports failure in three ways:
// OnError (it gave up on the connection), a box (an error notification), and,
// for our own limit, the timer that cancelled it.
class TQueryRun {
 public:
  TQueryRun(const TOptions& Options, const TTarget& Target) : FOptions(Options), FTarget(Target) {}

  std::string Run() {
    FComponent = new TVennick(nullptr);
    FComponent->SetFingerPort(FOptions.Port);
    FComponent->SetOnError(TNotifyEvent::Of<&TQueryRun::Errored>(this));

    HWND timerWindow = nullptr;
    if (FOptions.TimeoutSeconds > 0) {
      timerWindow = AllocateHWnd(TWndMethod::Of<&TQueryRun::TimerProc>(this));
      const double ms = std::ceil(FOptions.TimeoutSeconds * 1000.0);
      SetTimer(timerWindow, TimerId, static_cast<Cardinal>(ms));
    }
    FTimerWindow = timerWindow;

    const std::string response = FComponent->DoFinger(FTarget.Host, FTarget.Query);

    // Destroying the window and the component right away drops what is still
    // queued for them: a late close notification of this query, or a timer
    // tick, must not reach the next query.
    if (timerWindow != nullptr) {
      KillTimer(timerWindow, TimerId);
      DeallocateHWnd(timerWindow);
    }
    FTimerWindow = nullptr;
    delete FComponent;
    FComponent = nullptr;
    return response;
  }

  void BoxShown() { FBoxShown = true; }
  bool TimedOut() const { return FTimedOut; }
  bool Failed() const { return FErrored || FBoxShown || FTimedOut; }

 private:
  static constexpr Cardinal TimerId = 1;

  void Errored(TObject*) { FErrored = true; }

  void TimerProc(TMessage& Message) {
    if (Message.Msg != WM_TIMER) {
      Message.Result = DefWindowProc(FTimerWindow, Message.Msg, Message.WParam, Message.LParam);
      return;
    }
    KillTimer(FTimerWindow, TimerId);
    if (FTimedOut || FComponent == nullptr) return;
    FTimedOut = true;
    FComponent->Cancel();
  }

  const TOptions& FOptions;
  const TTarget& FTarget;
  TVennick* FComponent = nullptr;
  HWND FTimerWindow = nullptr;
  bool FErrored = false;
  bool FBoxShown = false;
  bool FTimedOut = false;
};

TQueryRun* CurrentRun = nullptr;

void InstallDialogHooks() {
  SetShowMessageHook([](const AnsiString& Text) {
    ErrorLine(Text);
    if (CurrentRun != nullptr) CurrentRun->BoxShown();
  });
  SetBeepHook([] {
    if (isatty(STDERR_FILENO)) WriteAll(STDERR_FILENO, "\a");
  });
}

std::string LimitText(const TOptions& Options) {
  std::ostringstream text;
  text << Options.TimeoutSeconds << (Options.TimeoutSeconds == 1 ? " second" : " seconds");
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::vector<TTarget> targets;
  try {
    if (!ParseArguments(argc, argv, options)) return ExitAnswered;
    // With no target, the list of users at localhost, as finger(1) lists the
    // users of its own machine.
    if (options.Targets.empty()) options.Targets.emplace_back("@localhost");
    for (const std::string& arg : options.Targets) targets.push_back(ParseTarget(arg, options.Long));
  } catch (const TUsageError& e) {
    ErrorLine(std::string(Program) + ": " + e.Message);
    ErrorLine(std::string("Try '") + Program + " --help' for more information.");
    return ExitUsage;
  }

  InstallDialogHooks();
  int status = ExitAnswered;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    TQueryRun run(options, targets[i]);
    CurrentRun = &run;
    const std::string response = run.Run();
    CurrentRun = nullptr;

    // finger(1) puts a blank line between the answers of several targets;
    // raw output stays byte for byte what the servers sent.
    std::string out;
    if (i > 0 && !options.Raw) out += '\n';
    out += options.Raw ? response : TerminalSafe(response);
    WriteAll(STDOUT_FILENO, out);

    if (run.TimedOut())
      ErrorLine(std::string(Program) + ": " + targets[i].Host + ": no complete answer within " + LimitText(options));
    if (run.Failed()) status = ExitFailed;
  }
  return status;
}
