// Small tools shared by the component suites: a window that runs actions from
// the message loop (posted or on a timer), pumping until a condition holds,
// and a connected socket of the layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>

#include "platform/forms.h"
#include "platform/winsock.h"
#include "support/seams.h"

namespace testkit {

class TActionWindow {
 public:
  TActionWindow();
  ~TActionWindow();
  TActionWindow(const TActionWindow&) = delete;
  TActionWindow& operator=(const TActionWindow&) = delete;

  // Runs Action when the posted message is dispatched.
  void Post(std::function<void()> Action);
  // Runs Action once, from WM_TIMER, after Milliseconds.
  void After(unsigned Milliseconds, std::function<void()> Action);
  HWND Handle() const { return FWnd; }

 private:
  void WndProc(TMessage& Message);
  HWND FWnd;
  Cardinal FNext = 1;
  std::map<Cardinal, std::function<void()>> FPosted;
  std::map<Cardinal, std::function<void()>> FTimed;
};

// Turns the message loop until Done holds or the (generous) limit has passed.
bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = std::chrono::milliseconds(5000));

// Turns the message loop for a while, so that what is on its way arrives.
void PumpFor(std::chrono::milliseconds Duration);

// Names a case of a parameterised test by its Name, in the test list and in
// failures, in place of its bytes (which hold pointers, and change from run to
// run). A suite brings it in with `using testkit::PrintTo;`.
template <class T>
requires requires(const T& Case) { *static_cast<std::ostream*>(nullptr) << Case.Name; }
void PrintTo(const T& Case, std::ostream* Out) { *Out << Case.Name; }

// A socket of the layer, connected in blocking mode to 127.0.0.1:Port.
winsock::SOCKET ConnectedSocket(std::uint16_t Port);

}  // namespace testkit
