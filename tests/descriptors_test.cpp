// A socket that cannot be made, because the process has no descriptor left:
// only the POSIX build can bring that about from inside the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support/seams.h"
#include "support/transcript.h"
#include "vennick/vennick.h"

using Lines = std::vector<std::string>;

namespace {

TEST(DescriptorLimit, ASocketThatCannotBeMadeShowsItsBoxFirst) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while none are left";
#endif
  testkit::TTranscript t;
  TVennick v(nullptr);
  t.Watch(v);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the next descriptor a socket would get
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &tight);
  const bool connected = v.ConnectTo("127.0.0.1");
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(connected);
  EXPECT_EQ(t.Lines, (Lines{"box >ERROR 10024 : socket not connected.", "beep", "OnError"}));
  EXPECT_EQ(v.GetSocket(), 0u);
}

// The socket takes the last descriptor: the lookup that would follow has
// none to read the hosts file or ask a name server with, and is refused at
// once for that reason, rather than ending as a name not found.
TEST(DescriptorLimit, ALookupWithNoDescriptorLeftIsRefusedForThatReason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while none are left";
#endif
  testkit::TTranscript t;
  TVennick v(nullptr);
  t.Watch(v);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest + 1);  // one, for the socket
  setrlimit(RLIMIT_NOFILE, &tight);
  const bool connected = v.ConnectTo("localhost");
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(connected);
  EXPECT_EQ(t.Lines, (Lines{"box >ERROR 10024 : socket not connected.", "beep", "OnError"}));
}

// The descriptors run out while the lookup is under way (a slow name server
// holds it back; the socket layer is asked only then): its end says so,
// the component goes on to 0.0.0.0 as for any failed lookup, and what the
// end carried is there for the host to tell the two apart.
TEST(DescriptorLimit, ALookupThatRanOutOfDescriptorsSaysSoInItsEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own while none are left";
#endif
  testkit::TTranscript t;
  TVennick v(nullptr);
  t.Watch(v);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest + 1);  // one, for the socket
  setrlimit(RLIMIT_NOFILE, &tight);
  testkit::SetLookupDelay(20);
  const bool connected = v.ConnectTo("localhost");
  testkit::SetLookupDelay(0);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(connected);
  EXPECT_EQ(t.Lines, (Lines{"box >ERROR 10049 : socket not connected.", "beep", "OnError"}));
  EXPECT_EQ(v.LookupError(), 10024);
}

}  // namespace
