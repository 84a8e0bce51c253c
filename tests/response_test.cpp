// The response text: held once, in the component's one block, and handed to
// the caller shared; its length can be watched while it grows.
#include <gtest/gtest.h>

#include <string>

#include "platform/forms.h"
#include "support/scripted_server.h"
#include "vennick/vennick.h"

using namespace testkit;

namespace {

std::string Pattern(std::size_t n, char First = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(First + i % 26);
  return s;
}

// Looks at the length on a timer, as the client's size watch does, and lets
// the server go on once the first part has been seen.
struct TWatcher {
  TVennick* Component = nullptr;
  TScriptedServer* Server = nullptr;
  HWND Window = AllocateHWnd(TWndMethod::Of<&TWatcher::Tick>(this));
  std::size_t Seen = 0;  // the first length other than 0
  ~TWatcher() { DeallocateHWnd(Window); }
  void Tick(TMessage& M) {
    if (M.Msg != WM_TIMER) return;
    if (Seen != 0) return;
    Seen = Component->ResponseLength();
    if (Seen > 0) Server->Release();
  }
};

TEST(ResponseText, TheResultIsTheComponentsOwnTextNotACopy) {
  const std::string sent = Pattern(3 << 20);
  TScriptedServer server({step::ExpectLine(), step::Send(sent)});
  TVennick v(nullptr);
  v.SetFingerPort(server.Port());
  const AnsiString result = v.DoFinger("127.0.0.1", "user");
  EXPECT_TRUE(std::string_view(result) == sent);
  EXPECT_EQ(result.data(), v.GetResponse().data());
  EXPECT_EQ(v.ResponseLength(), sent.size());
}

TEST(ResponseText, AResultKeptByTheCallerOutlivesTheNextQueryUnchanged) {
  TScriptedServer first({step::ExpectLine(), step::Send(Pattern(5000, 'A'))});
  TScriptedServer second({step::ExpectLine(), step::Send("short")});
  TVennick v(nullptr);
  v.SetFingerPort(first.Port());
  const AnsiString kept = v.DoFinger("127.0.0.1", "one");
  v.SetFingerPort(second.Port());
  const AnsiString next = v.DoFinger("127.0.0.1", "two");
  EXPECT_EQ(next, "short");
  EXPECT_TRUE(std::string_view(kept) == Pattern(5000, 'A'));
  EXPECT_NE(kept.data(), next.data());
}

// A host that watches the size while the answer comes in sees what has
// arrived, and by looking shares nothing.
TEST(ResponseText, ItsLengthWhileTheQueryRunsIsWhatHasArrived) {
  TScriptedServer server({step::ExpectLine(), step::Send("12345"), step::Await(), step::Send("678")});
  TVennick v(nullptr);
  TWatcher w;
  w.Component = &v;
  w.Server = &server;
  SetTimer(w.Window, 1, 1);
  v.SetFingerPort(server.Port());
  const AnsiString result = v.DoFinger("127.0.0.1", "user");
  KillTimer(w.Window, 1);
  EXPECT_EQ(w.Seen, 5u);
  EXPECT_EQ(result, "12345678");
  EXPECT_EQ(v.ResponseLength(), 8u);
}

}  // namespace
