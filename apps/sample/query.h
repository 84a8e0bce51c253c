// The sample's one TVennick and what it reports. This header needs neither
// windows.h nor the class library's headers: both declare the window system's
// names (PostMessage, WM_USER, ...), so the window's sources and the
// component's never meet in one translation unit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sample {

class TQuery {
 public:
  // Called with one of the event texts of controls.h as each event fires.
  using TReport = std::function<void(const char* Event)>;

  explicit TQuery(TReport OnEvent);
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // One whole query (DoFinger with these values); the component's waits keep
  // the message loop turning meanwhile. Returns the response as the response
  // field shows it.
  std::string Finger(const std::string& Host, const std::string& User, int Port);
  // Ends the running query's wait (the component's Cancel).
  void Cancel();
  bool Running() const { return FRunning; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
  bool FRunning = false;
};

// The response as finger(1) prints it (made safe for a terminal, in its
// C-locale form: an ANSI edit control shows single bytes), with the CR LF line
// ends a multi-line edit control needs.
std::string ResponseForEditControl(std::string_view Response);

}  // namespace sample
