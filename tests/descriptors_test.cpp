// A socket that cannot be made, because the process has no descriptor left:
// only the POSIX build can bring that about from inside the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

}  // namespace
