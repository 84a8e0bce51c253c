// Every box, beep and event, appended in order to one list, so that a test
// compares whole transcripts: order is behaviour here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "vennick/vennick.h"

namespace testkit {

class TTranscript {
 public:
  TTranscript();  // takes over ShowMessage and Beep
  ~TTranscript();
  TTranscript(const TTranscript&) = delete;
  TTranscript& operator=(const TTranscript&) = delete;

  // Records the four events of the component (checking that each comes with
  // the component as its sender).
  void Watch(TVennick& Component);

  std::vector<std::string> Lines;
  // Runs while a box is "open", after its line is recorded: a test turns the
  // message loop here to play a box's modal loop, or closes the component.
  std::function<void(const std::string&)> WhileBoxOpen;
  // Runs inside each event handler, after its line is recorded.
  std::function<void(const std::string&)> InEvent;

 private:
  void Event(const char* Name, TObject* Sender);
  void OnError(TObject* Sender) { Event("OnError", Sender); }
  void OnClose(TObject* Sender) { Event("OnClose", Sender); }
  void OnFingerCall(TObject* Sender) { Event("OnFingerCall", Sender); }
  void OnFingered(TObject* Sender) { Event("OnFingered", Sender); }

  TVennick* FWatched = nullptr;
  TShowMessageHook FOldBox;
  TBeepHook FOldBeep;
};

}  // namespace testkit
