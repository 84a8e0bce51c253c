// vennick: a finger(1)-style client. Every query runs on a TVennick of its
// own, driven the way a host application drives the component: its boxes and
// beeps come through the dialog hooks, the time and size limits through
// timers on a hidden window that cancel the running query.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "console.h"
#include "failure.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "terminal_text.h"
#include "vennick/vennick.h"

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

namespace {

using namespace vennick_cli;

constexpr const char* Program = "vennick";
constexpr int ExitAnswered = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

void ErrorLine(std::string_view Text) {
  std::string line(Text);
  line += '\n';
  WriteAll(TStream::Err, line);
}

// Standard output. The first failed write is reported once; nothing more is
// written after it, and the run fails.
class TOutput {
 public:
  bool Write(std::string_view Bytes) {
    if (FFailed) return false;
    if (WriteAll(TStream::Out, Bytes)) return true;
    FFailed = true;
    ErrorLine(std::string(Program) + ": cannot write to standard output: " + std::strerror(errno));
    return false;
  }
  bool Failed() const { return FFailed; }

 private:
  bool FFailed = false;
};

// A time limit as a timer's interval, rounded up, so that a limit below a
// millisecond is still one. By hand: std::ceil is not always inlined, and a
// call of it would load the maths library into every start of the client.
Cardinal MillisecondsUp(double Seconds) {
  const double milliseconds = Seconds * 1000.0;
  auto interval = static_cast<Cardinal>(milliseconds);
  if (static_cast<double>(interval) < milliseconds) ++interval;
  return interval;
}

// One query on one component. The component reports failure in three ways:
// OnError (it gave up on the connection), a box (an error notification), and,
// for our own limits, the timers that cancelled it.
class TQueryRun {
 public:
  TQueryRun(const TOptions& Options, const TTarget& Target) : FOptions(Options), FTarget(Target) {}

  AnsiString Run() {
    FComponent = new TVennick(nullptr);
    FComponent->SetFingerPort(FOptions.Port);
    FComponent->SetOnError(TNotifyEvent::Of<&TQueryRun::Errored>(this));

    const bool timeLimit = FOptions.TimeoutSeconds > 0;
    const bool sizeLimit = FOptions.MaxSize > 0;
    FTimerWindow = AllocateHWnd(TWndMethod::Of<&TQueryRun::TimerProc>(this));
    SetTimer(FTimerWindow, InterruptWatchTimer, InterruptWatchMilliseconds);
    if (timeLimit) SetTimer(FTimerWindow, TimeLimitTimer, MillisecondsUp(FOptions.TimeoutSeconds));
    if (sizeLimit) SetTimer(FTimerWindow, SizeWatchTimer, SizeWatchMilliseconds);

    // The component's own text, shared, not a copy of it.
    AnsiString response = FComponent->DoFinger(FTarget.Host, FTarget.Query);

    // Destroying the window and the component right away drops what is still
    // queued for them: a late close notification of this query, or a timer
    // tick, must not reach the next query.
    if (FTimerWindow != nullptr) {
      KillTimer(FTimerWindow, TimeLimitTimer);
      KillTimer(FTimerWindow, SizeWatchTimer);
      KillTimer(FTimerWindow, InterruptWatchTimer);
      DeallocateHWnd(FTimerWindow);
    }
    FTimerWindow = nullptr;
    delete FComponent;
    FComponent = nullptr;
    // The watch sees the response only between turns of the message loop, so
    // more may have come in; what passes the limit is never shown. The text
    // is this string's alone now, so it is cut where it lies.
    if (sizeLimit && response.size() > FOptions.MaxSize) {
      FOutcome.Oversize = true;
      response.resize(static_cast<std::size_t>(FOptions.MaxSize));
    }
    return response;
  }

  void BoxShown(const AnsiString& Text) {
    if (FOutcome.FirstBox.empty()) FOutcome.FirstBox.assign(Text.data(), Text.size());
  }
  const TQueryOutcome& Outcome() const { return FOutcome; }
  bool Interrupted() const { return FInterrupted; }

 private:
  static constexpr Cardinal TimeLimitTimer = 1;
  static constexpr Cardinal SizeWatchTimer = 2;
  // Often enough that a fast peer gets little past the limit before the
  // query is cancelled, and rare enough to cost nothing.
  static constexpr Cardinal SizeWatchMilliseconds = 1;
  // An interrupt is seen here, between turns of the message loop, where
  // cancelling the query is safe; a person does not notice 20 ms.
  static constexpr Cardinal InterruptWatchTimer = 3;
  static constexpr Cardinal InterruptWatchMilliseconds = 20;

  void Errored(TObject*) { FOutcome.Errored = true; }

  void TimerProc(TMessage& Message) {
    if (Message.Msg != WM_TIMER) {
      Message.Result = DefWindowProc(FTimerWindow, Message.Msg, Message.WParam, Message.LParam);
      return;
    }
    if (FComponent == nullptr || FOutcome.TimedOut || FOutcome.Oversize || FInterrupted) return;
    if (Message.WParam == InterruptWatchTimer) {
      if (InterruptStatus() == 0) return;
      KillTimer(FTimerWindow, InterruptWatchTimer);
      FInterrupted = true;
      FComponent->Cancel();
    } else if (Message.WParam == TimeLimitTimer) {
      KillTimer(FTimerWindow, TimeLimitTimer);
      FOutcome.TimedOut = true;
      FComponent->Cancel();
    } else if (Message.WParam == SizeWatchTimer && FComponent->ResponseLength() > FOptions.MaxSize) {
      KillTimer(FTimerWindow, SizeWatchTimer);
      FOutcome.Oversize = true;
      FComponent->Cancel();
    }
  }

  const TOptions& FOptions;
  const TTarget& FTarget;
  TVennick* FComponent = nullptr;
  HWND FTimerWindow = nullptr;
  TQueryOutcome FOutcome;
  bool FInterrupted = false;
};

TQueryRun* CurrentRun = nullptr;

void InstallDialogHooks() {
  SetShowMessageHook([](const AnsiString& Text) {
    ErrorLine(Text);
    if (CurrentRun != nullptr) CurrentRun->BoxShown(Text);
  });
  SetBeepHook([] {
    if (IsTerminal(TStream::Err)) WriteAll(TStream::Err, "\a");
  });
}

// The C library's number form, as a stream would write it: a stream would
// bring the C++ locales into the program, and their set-up into every start.
std::string TimeLimitText(const TOptions& Options) {
  char number[32];
  std::snprintf(number, sizeof number, "%g", Options.TimeoutSeconds);
  return number + std::string(Options.TimeoutSeconds == 1 ? " second" : " seconds");
}

}  // namespace

int main(int argc, char** argv) {
  // A standard descriptor that the caller closed would be handed to the next
  // descriptor the program makes (the message queue's event, a socket), and
  // the output would go there.
  HoldClosedStandardStreams();
  UseBinaryStandardStreams();
  // Only the character type: it decides how remote text is shown. Numbers
  // keep the C locale's form.
  std::setlocale(LC_CTYPE, "");
  const TTextForm form = LocaleTextForm();

  TOutput output;
  TOptions options;
  std::vector<TTarget> targets;
  try {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string_view arg : args)
      if (AsksForUsage(arg)) return output.Write(UsageText()) ? ExitAnswered : ExitFailed;
    switch (ParseArguments(args, options, form)) {
      case TAction::Help:
        return output.Write(UsageText()) ? ExitAnswered : ExitFailed;
      case TAction::Version:
        return output.Write(std::string(Program) + " " + VENNICK_VERSION + "\n") ? ExitAnswered : ExitFailed;
      case TAction::Query:
        break;
    }
    // With no target, the list of users at localhost, as finger(1) lists the
    // users of its own machine.
    if (options.Targets.empty()) options.Targets.emplace_back("@localhost");
    for (const std::string& arg : options.Targets) targets.push_back(ParseTarget(arg, options.Long, form));
  } catch (const TUsageError& e) {
    ErrorLine(std::string(Program) + ": " + e.Message);
    ErrorLine(std::string("Try '") + Program + " --help' for more information.");
    return ExitUsage;
  }

  InstallDialogHooks();
  // From here on an interrupt ends the running query, keeping what it got.
  CatchInterrupts();
  int status = ExitAnswered;
  bool interruptSaid = false;
  for (std::size_t i = 0; i < targets.size() && !output.Failed() && InterruptStatus() == 0; ++i) {
    // The target as it was given, for the failure line; a bare user with the
    // host that was asked.
    std::string target = OneLineSafe(options.Targets[i], form);
    if (options.Targets[i].find('@') == std::string::npos) target += "@" + targets[i].Host;
    TQueryRun run(options, targets[i]);
    AnsiString response;
    if (IsIPv6Literal(targets[i].Host)) {
      // Looked up as a name it would fail after a wait, and say nothing of why.
      ErrorLine(std::string(Program) + ": " + target + ": IPv6 is not supported (the component speaks IPv4)");
      status = ExitFailed;
    } else {
      CurrentRun = &run;
      response = run.Run();
      CurrentRun = nullptr;
    }

    // finger(1) puts a blank line between the answers of several targets;
    // raw output stays byte for byte what the servers sent. Either way the
    // text goes out as it is, or as the filter makes it, with no copy of it.
    if (options.Raw) {
      output.Write(response);
    } else if (i == 0 || output.Write("\n")) {
      WriteTerminalSafe(response, form, [&](std::string_view Piece) { return output.Write(Piece); });
    }

    // After the component's box, if it showed one: which target failed, and
    // how, in words.
    if (run.Interrupted()) {
      // Whatever the cancelling made of the query, the interrupt is why.
      ErrorLine(std::string(Program) + ": " + target + ": interrupted");
      interruptSaid = true;
    } else if (run.Outcome().Failed()) {
      ErrorLine(std::string(Program) + ": " + target + ": " +
                FailureText(run.Outcome(), targets[i].Host, TimeLimitText(options), options.MaxSize));
      status = ExitFailed;
    }
  }
  // One that came between two queries, or while an answer was written.
  if (InterruptStatus() != 0) {
    if (!interruptSaid) ErrorLine(std::string(Program) + ": interrupted");
    return InterruptStatus();
  }
  return output.Failed() ? ExitFailed : status;
}
