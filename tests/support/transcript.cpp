/*
 * Hooks message boxes and beeps and subscribes to the component's events, adding a line for each
 * before any test callback runs, so that whatever the callback sets off is listed after its cause.
 */
#include "support/transcript.h"

#include <gtest/gtest.h>

namespace testkit {

// The hooks capture this, so they must be put back before the object goes.
TTranscript::TTranscript() {
  FOldBox = SetShowMessageHook([this](const AnsiString& Text) {
    Lines.push_back("box " + Text);
    if (WhileBoxOpen) WhileBoxOpen(Text);
  });
  FOldBeep = SetBeepHook([this] { Lines.push_back("beep"); });
}

TTranscript::~TTranscript() {
  SetShowMessageHook(FOldBox);
  SetBeepHook(FOldBeep);
}

void TTranscript::Watch(TVennick& Component) {
  FWatched = &Component;
  Component.SetOnError(TNotifyEvent::Of<&TTranscript::OnError>(this));
  Component.SetOnClose(TNotifyEvent::Of<&TTranscript::OnClose>(this));
  Component.SetOnFingerCall(TNotifyEvent::Of<&TTranscript::OnFingerCall>(this));
  Component.SetOnFingered(TNotifyEvent::Of<&TTranscript::OnFingered>(this));
}

void TTranscript::Event(const char* Name, TObject* Sender) {
  EXPECT_EQ(Sender, FWatched) << Name << " came with another sender";
  Lines.push_back(Name);
  if (InEvent) InEvent(Name);
}

}  // namespace testkit
