// A minimal host of the component on Linux: one query, with its events as
// they fire, the text of a failure in place of the box, and a time limit.
//
//   vennick-example-linux HOST [USER [PORT [SECONDS]]]
//
// The answer goes to standard output; the events and failures, one line
// each, to standard error. Exit status 0 when the query was answered.
#include <vennick/platform/dialogs.h>
#include <vennick/platform/forms.h>
#include <vennick/vennick.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The host's side of the query, as a form holds its component and the
// methods that handle its events.
class TFingerHost {
 public:
  explicit TFingerHost(int Port) {
    // The owner destroys the component with itself.
    FFinger = new TVennick(&FOwner);
    FFinger->SetFingerPort(Port);
    FFinger->SetOnFingerCall(TNotifyEvent::Of<&TFingerHost::Started>(this));
    FFinger->SetOnError(TNotifyEvent::Of<&TFingerHost::GaveUp>(this));
    FFinger->SetOnClose(TNotifyEvent::Of<&TFingerHost::Closed>(this));
    FFinger->SetOnFingered(TNotifyEvent::Of<&TFingerHost::Done>(this));
    // The time limit: a timer on a window of our own, dispatched by the
    // component's waits, that cancels the query.
    FTimerWindow = AllocateHWnd(TWndMethod::Of<&TFingerHost::Tick>(this));
  }
  ~TFingerHost() { DeallocateHWnd(FTimerWindow); }

  // Returns the answer; Failed() tells whether the query got one.
  std::string Query(const std::string& Host, const std::string& User, unsigned Seconds) {
    if (Seconds > 0) SetTimer(FTimerWindow, LimitTimer, Seconds * 1000);
    const AnsiString answer = FFinger->DoFinger(Host, User);
    KillTimer(FTimerWindow, LimitTimer);
    return answer;
  }

  // The component shows failures in boxes; the hook gives us their text.
  void Failure(const AnsiString& Text) {
    std::fprintf(stderr, "failure: %s\n", Text.c_str());
    FFailed = true;
  }
  bool Failed() const { return FFailed; }

 private:
  static constexpr Cardinal LimitTimer = 1;

  void Started(TObject*) { std::fprintf(stderr, "event: OnFingerCall\n"); }
  void GaveUp(TObject*) {
    std::fprintf(stderr, "event: OnError\n");
    FFailed = true;
  }
  void Closed(TObject*) { std::fprintf(stderr, "event: OnClose\n"); }
  void Done(TObject*) { std::fprintf(stderr, "event: OnFingered\n"); }

  void Tick(TMessage& Message) {
    if (Message.Msg != WM_TIMER) {
      Message.Result = DefWindowProc(FTimerWindow, Message.Msg, Message.WParam, Message.LParam);
      return;
    }
    KillTimer(FTimerWindow, LimitTimer);
    std::fprintf(stderr, "time limit: cancelled\n");
    FFailed = true;
    FFinger->Cancel();
  }

  TComponent FOwner{nullptr};
  TVennick* FFinger = nullptr;
  HWND FTimerWindow = nullptr;
  bool FFailed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: vennick-example-linux HOST [USER [PORT [SECONDS]]]\n");
    return 2;
  }
  const std::string host = argv[1];
  const std::string user = argc > 2 ? argv[2] : "";
  const int port = argc > 3 ? std::atoi(argv[3]) : 79;
  const unsigned seconds = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 30;

  TFingerHost finger(port);
  SetShowMessageHook([&finger](const AnsiString& Text) { finger.Failure(Text); });
  // No beep: the failure has its line already.
  SetBeepHook([] {});
  const std::string answer = finger.Query(host, user, seconds);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return finger.Failed() ? 1 : 0;
}
