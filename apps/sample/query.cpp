#include "query.h"

#include "controls.h"
#include "terminal_text.h"
#include "vennick/vennick.h"

namespace sample {

// The component's events become texts for the status line. The handlers are
// methods of this object, as the events of a component on a form are methods
// of the form.
struct TQuery::TImpl {
  explicit TImpl(TReport OnEvent) : Report(std::move(OnEvent)) {
    Vennick = new TVennick(&Owner);
    Vennick->SetOnFingerCall(TNotifyEvent::Of<&TImpl::FingerCall>(this));
    Vennick->SetOnFingered(TNotifyEvent::Of<&TImpl::Fingered>(this));
    Vennick->SetOnError(TNotifyEvent::Of<&TImpl::Error>(this));
    Vennick->SetOnClose(TNotifyEvent::Of<&TImpl::Close>(this));
  }

  void FingerCall(TObject*) { Report(EventStarted); }
  void Fingered(TObject*) { Report(EventDone); }
  void Error(TObject*) { Report(EventError); }
  void Close(TObject*) { Report(EventClosed); }

  TReport Report;
  TComponent Owner{nullptr};  // destroys the component with itself
  TVennick* Vennick = nullptr;
};

TQuery::TQuery(TReport OnEvent) : F(std::make_unique<TImpl>(std::move(OnEvent))) {}

TQuery::~TQuery() = default;

std::string TQuery::Finger(const std::string& Host, const std::string& User, int Port) {
  FRunning = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FRunning};
  F->Vennick->SetFingerPort(Port);
  return ResponseForEditControl(F->Vennick->DoFinger(Host, User));
}

void TQuery::Cancel() { F->Vennick->Cancel(); }

std::string ResponseForEditControl(std::string_view Response) {
  const std::string safe = vennick_cli::TerminalSafe(Response, vennick_cli::TTextForm::Bytes);
  std::string out;
  out.reserve(safe.size() + safe.size() / 16);
  for (const char c : safe) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace sample
