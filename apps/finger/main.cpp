// vennick: a finger(1)-style client. Every query runs on a TVennick of its
// own, driven the way a host application drives the component: its boxes and
// beeps come through the dialog hooks, the time and size limits through
// timers on a hidden window that cancel the running query.
#include <cerrno>
#include <chrono>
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
#include "platform/winsock.h"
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

// Standard output. The first failed write is reported once; nothing more is
// written after it, and the run fails. It knows whether the filtered text it
// took last ended its line, so that a line on standard error (a box, a
// failure line) never runs on from a cut answer on a terminal that shows
// both.
class TOutput {
 public:
  bool Write(std::string_view Bytes);
  // Raw output is the servers' bytes and nothing else: no line is ended.
  void SetRaw(bool Raw) { FRaw = Raw; }
  void EndLine() {
    if (!FRaw && !FAtLineStart) Write("\n");
  }
  bool Failed() const { return FFailed; }

 private:
  bool FFailed = false;
  bool FRaw = false;
  bool FAtLineStart = true;
};

TOutput Output;

void ErrorLine(std::string_view Text) {
  Output.EndLine();
  std::string line(Text);
  line += '\n';
  WriteAll(TStream::Err, line);
}

bool TOutput::Write(std::string_view Bytes) {
  if (FFailed) return false;
  if (Bytes.empty()) return true;
  FAtLineStart = Bytes.back() == '\n';
  if (WriteAll(TStream::Out, Bytes)) return true;
  FFailed = true;
  ErrorLine(std::string(Program) + ": cannot write to standard output: " + std::strerror(errno));
  return false;
}

// An answer shown as it arrives: what the component has received and is not
// shown yet goes out, raw or through the filter, up to the size limit. The
// filter holds the few bytes whose meaning the next ones decide, so that the
// pieces give the bytes of the whole answer.
class TAnswerShow {
 public:
  TAnswerShow(const TOptions& Options, TTextForm Form)
      : FRaw(Options.Raw),
        FLimit(Options.MaxSize),
        FFilter(Form, [](std::string_view Piece) { return Output.Write(Piece); }) {}

  // SoFar is the whole text received so far.
  void Show(std::string_view SoFar) {
    std::size_t end = SoFar.size();
    if (FLimit > 0 && end > FLimit) end = static_cast<std::size_t>(FLimit);
    if (end <= FShown || Output.Failed()) return;
    const std::string_view fresh = SoFar.substr(FShown, end - FShown);
    FShown = end;
    if (FRaw)
      Output.Write(fresh);
    else
      FFilter.Write(fresh);
  }
  void Finish() {
    if (!FRaw) FFilter.Finish();
  }

 private:
  bool FRaw;
  std::uint64_t FLimit;
  std::size_t FShown = 0;
  TSafeWriter FFilter;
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
  TQueryRun(const TOptions& Options, const TTarget& Target, TTextForm Form)
      : FOptions(Options), FTarget(Target), FShow(Options, Form) {}

  // Runs the query and shows its answer, as it arrives and once it is over.
  void Run() {
    FComponent = new TVennick(nullptr);
    FComponent->SetFingerPort(FOptions.Port);
    FComponent->SetOnError(TNotifyEvent::Of<&TQueryRun::Errored>(this));

    const bool timeLimit = FOptions.TimeoutSeconds > 0;
    const bool sizeLimit = FOptions.MaxSize > 0;
    FTimerWindow = AllocateHWnd(TWndMethod::Of<&TQueryRun::TimerProc>(this));
    SetTimer(FTimerWindow, InterruptWatchTimer, InterruptWatchMilliseconds);
    SetTimer(FTimerWindow, ShowTimer, ShowMilliseconds);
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
      KillTimer(FTimerWindow, ShowTimer);
      DeallocateHWnd(FTimerWindow);
    }
    FTimerWindow = nullptr;
    FOutcome.OutOfMemory = FComponent->OutOfMemory();
    FOutcome.LookupError = FComponent->LookupError();
    delete FComponent;
    FComponent = nullptr;
    // The watch sees the response only between turns of the message loop, so
    // more may have come in; what passes the limit is never shown.
    if (sizeLimit && response.size() > FOptions.MaxSize) FOutcome.Oversize = true;
    FShow.Show(std::string_view(response.data(), response.size()));
    FShow.Finish();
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
  // What has arrived is shown this often: at once, to a person's eye, and
  // in pieces large enough that a fast answer costs few writes.
  static constexpr Cardinal ShowTimer = 4;
  static constexpr Cardinal ShowMilliseconds = 1;

  void Errored(TObject*) { FOutcome.Errored = true; }

  void TimerProc(TMessage& Message) {
    if (Message.Msg != WM_TIMER) {
      Message.Result = DefWindowProc(FTimerWindow, Message.Msg, Message.WParam, Message.LParam);
      return;
    }
    if (FComponent == nullptr) return;
    if (Message.WParam == ShowTimer) {
      ShowWhatArrived();
      return;
    }
    if (FOutcome.TimedOut || FOutcome.Oversize || FInterrupted) return;
    if (Message.WParam == InterruptWatchTimer) {
      if (InterruptStatus() == 0) return;
      KillTimer(FTimerWindow, InterruptWatchTimer);
      FInterrupted = true;
      FComponent->Cancel();
    } else if (Message.WParam == TimeLimitTimer) {
      // The time spent showing the answer is not the peer's: above all a
      // standard output that waits (a pager, for its reader) must not cut an
      // answer that came in time. The limit moves by as much.
      if (const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(FOutputHeld).count(); held > 0) {
        FOutputHeld -= std::chrono::milliseconds(held);
        SetTimer(FTimerWindow, TimeLimitTimer, static_cast<Cardinal>(held));
        return;
      }
      KillTimer(FTimerWindow, TimeLimitTimer);
      FOutcome.TimedOut = true;
      FComponent->Cancel();
    } else if (Message.WParam == SizeWatchTimer && FComponent->ResponseLength() > FOptions.MaxSize) {
      KillTimer(FTimerWindow, SizeWatchTimer);
      FOutcome.Oversize = true;
      FComponent->Cancel();
    }
  }

  // Between turns of the message loop the text is the component's to read
  // in place; a failed write ends the query, whose answer nobody can see.
  void ShowWhatArrived() {
    const auto start = std::chrono::steady_clock::now();
    FShow.Show(FComponent->ResponseSoFar());
    FOutputHeld += std::chrono::steady_clock::now() - start;
    if (Output.Failed()) FComponent->Cancel();
  }

  const TOptions& FOptions;
  const TTarget& FTarget;
  TAnswerShow FShow;
  std::chrono::steady_clock::duration FOutputHeld{};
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

// Whether the component takes Host as an address rather than a name to look
// up, by the component's own rule and the same socket layer's reading.
bool TakenAsAddress(const std::string& Host) {
  if (Host.empty() || Host[0] < '0' || Host[0] > '9') return false;
  return winsock::inet_addr(Host.c_str()) != winsock::INADDR_NONE || Host == "255.255.255.255";
}

// The form in which remote text and echoed arguments are shown: the locale's
// character type, read when something is first shown. A start that shows
// nothing remote (--version, --help) does without loading the locale.
TTextForm TextForm() {
  static const TTextForm form = [] {
    // Only the character type: numbers keep the C locale's form.
    std::setlocale(LC_CTYPE, "");
    return LocaleTextForm();
  }();
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  // A standard descriptor that the caller closed would be handed to the next
  // descriptor the program makes (the message queue's event, a socket), and
  // the output would go there.
  HoldClosedStandardStreams();
  UseBinaryStandardStreams();

  TOptions options;
  std::vector<TTarget> targets;
  try {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string_view arg : args)
      if (AsksForUsage(arg)) return Output.Write(UsageText()) ? ExitAnswered : ExitFailed;
    // The form changes only the words of a usage message: read first without
    // it, and again with it when there is a message to show.
    TAction action = TAction::Query;
    try {
      action = ParseArguments(args, options, TTextForm::Bytes);
    } catch (const TUsageError&) {
      TOptions again;
      ParseArguments(args, again, TextForm());
      throw;
    }
    switch (action) {
      case TAction::Help:
        return Output.Write(UsageText()) ? ExitAnswered : ExitFailed;
      case TAction::Version:
        return Output.Write(std::string(Program) + " " + VENNICK_VERSION + "\n") ? ExitAnswered : ExitFailed;
      case TAction::Query:
        break;
    }
    // With no target, the list of users at localhost, as finger(1) lists the
    // users of its own machine.
    if (options.Targets.empty()) options.Targets.emplace_back("@localhost");
    for (const std::string& arg : options.Targets) targets.push_back(ParseTarget(arg, options.Long, TextForm()));
  } catch (const TUsageError& e) {
    ErrorLine(std::string(Program) + ": " + e.Message);
    ErrorLine(std::string("Try '") + Program + " --help' for more information.");
    return ExitUsage;
  }

  const TTextForm form = TextForm();
  Output.SetRaw(options.Raw);
  InstallDialogHooks();
  // From here on an interrupt ends the running query, keeping what it got.
  CatchInterrupts();
  int status = ExitAnswered;
  bool interruptSaid = false;
  for (std::size_t i = 0; i < targets.size() && !Output.Failed() && InterruptStatus() == 0; ++i) {
    // The target as it was given, for the failure line; a bare user with the
    // host that was asked.
    std::string target = OneLineSafe(options.Targets[i], form);
    if (options.Targets[i].find('@') == std::string::npos) target += "@" + targets[i].Host;
    // finger(1) puts a blank line between the answers of several targets;
    // raw output stays byte for byte what the servers sent.
    if (i > 0 && !options.Raw && !Output.Write("\n")) break;
    const std::string& host = targets[i].Host;
    TQueryRun run(options, targets[i], form);
    if (IsIPv6Literal(host)) {
      // Looked up as a name it would fail after a wait, and say nothing of why.
      ErrorLine(std::string(Program) + ": " + target + ": IPv6 is not supported (the component speaks IPv4)");
      status = ExitFailed;
      continue;
    }
    const bool address = TakenAsAddress(host);
    if (!address && IsNumbersOnly(host)) {
      // A lookup could not find it; no name server needs to be asked that.
      ErrorLine(std::string(Program) + ": " + target + ": unknown host (no address, and no name is all digits)");
      status = ExitFailed;
      continue;
    }
    CurrentRun = &run;
    run.Run();
    CurrentRun = nullptr;

    // After the component's box, if it showed one: which target failed, and
    // how, in words.
    if (run.Interrupted()) {
      // Whatever the cancelling made of the query, the interrupt is why.
      ErrorLine(std::string(Program) + ": " + target + ": interrupted");
      interruptSaid = true;
    } else if (run.Outcome().Failed()) {
      ErrorLine(std::string(Program) + ": " + target + ": " +
                FailureText(run.Outcome(), address, TimeLimitText(options), options.MaxSize));
      status = ExitFailed;
    }
  }
  // One that came between two queries, or while an answer was written.
  if (InterruptStatus() != 0) {
    if (!interruptSaid) ErrorLine(std::string(Program) + ": interrupted");
    return InterruptStatus();
  }
  return Output.Failed() ? ExitFailed : status;
}
