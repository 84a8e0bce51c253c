// The demo server: its answers byte for byte, its refusals, serving several
// connections at once, stopping on a signal, and the client against it.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fingerd_process.h"

namespace {

using apps_test::Ask;
using apps_test::TFingerd;
using apps_test::Tool;
using apps_test::WriteFile;

const std::string AdaShort =
    "Login: ada                        Name: Ada Quillfeather\r\n"
    "Office: Lantern Room, 4th floor   Phone: x1201\r\n";
const std::string AdaPlan =
    "Plan:\r\n"
    "Cataloguing the orchard moths of the east valley.\r\n"
    "Office hours on Tuesdays, bring your own jar.\r\n";

struct TAnswerCase {
  const char* Name;
  std::string Query;
  std::string Answer;
  // The client closes its sending side after the query.
  bool HalfClose = false;
};

void PrintTo(const TAnswerCase& c, std::ostream* os) { *os << c.Name; }

class FingerdAnswer : public ::testing::TestWithParam<TAnswerCase> {
 protected:
  static void SetUpTestSuite() { Server = new TFingerd(); }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  static TFingerd* Server;
};
TFingerd* FingerdAnswer::Server = nullptr;

TEST_P(FingerdAnswer, AnswersFromTheBundledUsers) {
  EXPECT_EQ(Ask(Server->Port(), GetParam().Query, GetParam().HalfClose), GetParam().Answer);
}

// Standard input and output as inetd hands them over, a connection or pipes:
// the same answers.
TEST_P(FingerdAnswer, AnswersTheSameOneQueryOnStandardInputAndOutput) {
  const std::vector<std::string> args = {Tool("vennick-fingerd"), "--inetd"};
  auto r = apps_test::AskInetd(args, GetParam().Query, GetParam().HalfClose);
  EXPECT_EQ(r.Out, GetParam().Answer);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  r = apps_test::PipeInetd(args, GetParam().Query);
  EXPECT_EQ(r.Out, GetParam().Answer);
  EXPECT_EQ(r.Status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, FingerdAnswer,
    ::testing::Values(
        TAnswerCase{"List", "\r\n",
                    "Login     Name                  Office\r\n"
                    "ada       Ada Quillfeather      Lantern Room, 4th floor\r\n"
                    "bruno     Bruno Halloway        Workshop B\r\n"
                    "cosima    Cosima Verlaine       Reading Room\r\n"
                    "dmitri    Dmitri Oakhurst       Roof Observatory\r\n"},
        TAnswerCase{"User", "ada\r\n", AdaShort}, TAnswerCase{"UserWithBareLf", "ada\n", AdaShort},
        TAnswerCase{"LongUser", "/W ada\r\n", AdaShort + AdaPlan},
        TAnswerCase{"LongUserExtraBlanks", "/W   ada  \r\n", AdaShort + AdaPlan},
        TAnswerCase{"ByWordOfName", "quillfeather\r\n", AdaShort},
        TAnswerCase{"NoPlan", "/W dmitri\r\n",
                    "Login: dmitri                     Name: Dmitri Oakhurst\r\n"
                    "Office: Roof Observatory          Phone: x1402\r\n"
                    "No Plan.\r\n"},
        TAnswerCase{"UnknownUser", "nobody\r\n", "No such user: nobody\r\n"},
        TAnswerCase{"UnknownUserControlBytes",
                    "no\x1b[2J\x7f\x80\xff"
                    "body\r\n",
                    "No such user: no?[2J???body\r\n"},
        TAnswerCase{"Forwarding", "bob@elsewhere\r\n", "Finger forwarding is not offered here.\r\n"},
        TAnswerCase{"LongForwarding", "/W @elsewhere\r\n", "Finger forwarding is not offered here.\r\n"},
        TAnswerCase{"TooLong", std::string(600, 'a') + "\r\n", "Query refused: longer than 512 bytes.\r\n"},
        TAnswerCase{"LongestLine", std::string(512, 'a') + "\r\n", "No such user: " + std::string(512, 'a') + "\r\n"},
        TAnswerCase{"OneOverTheLongestLine", std::string(513, 'a') + "\n", "Query refused: longer than 512 bytes.\r\n"},
        // A query whose line end never comes: the client's close ends it.
        TAnswerCase{"UserWithoutLineEnd", "ada", AdaShort, true},
        TAnswerCase{"LongUserWithoutLineEnd", "/W ada", AdaShort + AdaPlan, true},
        TAnswerCase{"NothingBeforeTheClose", "", "", true},
        TAnswerCase{"TooLongWithoutLineEnd", std::string(5000, 'a'), "Query refused: longer than 512 bytes.\r\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Fingerd, LongListHoldsEveryUserInFull) {
  TFingerd server;
  const std::string all = Ask(server.Port(), "/W\r\n");
  EXPECT_EQ(all.rfind(AdaShort + AdaPlan + "\r\nLogin: bruno ", 0), 0u);
  for (const char* login : {"ada", "bruno", "cosima", "dmitri"})
    EXPECT_NE(all.find(std::string("Login: ") + login + " "), std::string::npos) << login;
}

TEST(Fingerd, ServesSeveralConnectionsAtOnce) {
  TFingerd server;
  // Silent clients hold connections open; a query still gets its answer.
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(apps_test::OpenIdle(server.Port()));
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), AdaShort);
  for (int fd : idle) close(fd);
}

// ---------------------------------------------------------------------------
// Clients that hold on: slow, silent, or never done sending.

using Clock = std::chrono::steady_clock;
constexpr auto Patience = std::chrono::seconds(20);

// Sends Bytes every Every until the server has closed the connection (a
// read sees its end, or a send fails); false when it is still open after
// Patience. What the server sent meanwhile goes to Received.
bool KeepsSendingUntilClosed(int Fd, const std::string& Bytes, std::chrono::milliseconds Every,
                             std::string* Received = nullptr) {
  const auto giveUp = Clock::now() + Patience;
  bool peerDone = false;  // the server's FIN: it may still read, until it closes
  while (Clock::now() < giveUp) {
    if (send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return true;
    pollfd p{Fd, POLLIN, 0};
    while (!peerDone && poll(&p, 1, 0) > 0) {
      char buf[4096];
      const ssize_t n = recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return true;
      if (n == 0) {
        peerDone = true;
        break;
      }
      if (Received != nullptr) Received->append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(Every);
  }
  return false;
}

TEST(Fingerd, SlowAndSilentClientsLockNobodyOut) {
  TFingerd server;
  // More than any fixed pool of workers would take, each half-way through
  // its query line.
  std::vector<int> slow;
  for (int i = 0; i < 150; ++i) {
    slow.push_back(apps_test::OpenIdle(server.Port()));
    send(slow.back(), "a", 1, MSG_NOSIGNAL);
  }
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), AdaShort);
  for (int fd : slow) close(fd);
}

TEST(Fingerd, AQueryLineThatTricklesInIsCutAtItsDeadline) {
  TFingerd server;
  const int fd = apps_test::OpenIdle(server.Port());
  const auto opened = Clock::now();
  // A byte at a time, never a line end: every byte comes well within any
  // idle limit, but the line as a whole never does.
  EXPECT_TRUE(KeepsSendingUntilClosed(fd, "x", std::chrono::milliseconds(100)));
  // Cut at the deadline for the whole line (five seconds), not before it: a
  // server that dropped such a client at its first byte, or at a short idle
  // limit, would let honest slow clients go too.
  EXPECT_GE(Clock::now() - opened, std::chrono::milliseconds(4500));
  close(fd);
}

TEST(Fingerd, AnsweredClientThatGoesOnSendingIsLetGo) {
  TFingerd server;
  const int fd = apps_test::OpenIdle(server.Port());
  send(fd, "ada\r\n", 5, MSG_NOSIGNAL);
  std::string answer;
  EXPECT_TRUE(KeepsSendingUntilClosed(fd, std::string(4096, 'j'), std::chrono::milliseconds(10), &answer));
  EXPECT_EQ(answer, AdaShort);
  close(fd);
}

// Clients that send as fast as they can after their answers (several
// threads on each connection) stall nobody: another query is answered while
// they are being drained, and they are let go at the drain's deadline
// however fast they send. (That each gets its share of a turn and no more,
// whatever the speeds, is shown by the next case, in the kernel's times.)
TEST(Fingerd, ClientsThatFloodAfterTheirAnswersStallNobody) {
  TFingerd server;
  constexpr int Flooders = 2;
  std::vector<int> floods;
  for (int i = 0; i < Flooders; ++i) {
    floods.push_back(apps_test::OpenIdle(server.Port()));
    send(floods.back(), "ada\r\n", 5, MSG_NOSIGNAL);
    std::string first;
    char buf[4096];
    for (ssize_t n; (n = recv(floods.back(), buf, sizeof buf, 0)) > 0;) first.append(buf, static_cast<std::size_t>(n));
    ASSERT_EQ(first, AdaShort);
  }
  std::mutex lock;
  std::condition_variable progressed;
  std::size_t sent = 0;
  int letGo = 0, gaveUp = 0;
  const auto count = [&](auto&& Change) {
    {
      const std::lock_guard guard(lock);
      Change();
    }
    progressed.notify_all();
  };
  std::vector<std::thread> flooding;
  for (int i = 0; i < 4 * Flooders; ++i)
    flooding.emplace_back([&, fd = floods[i % Flooders]] {
      const std::string block(256 << 10, 'j');
      for (const auto giveUp = Clock::now() + Patience;;) {
        if (Clock::now() >= giveUp) {
          count([&] { ++gaveUp; });
          return;
        }
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n < 0) break;
        count([&] { sent += static_cast<std::size_t>(n); });
      }
      count([&] { ++letGo; });
    });
  // The flood has begun (or is over already): the server is draining.
  {
    std::unique_lock guard(lock);
    progressed.wait(guard, [&] { return sent >= (1u << 20) || letGo != 0 || gaveUp != 0; });
  }
  const std::string answer = Ask(server.Port(), "ada\r\n");
  for (auto& t : flooding) t.join();
  for (const int fd : floods) close(fd);
  EXPECT_EQ(answer, AdaShort);
  EXPECT_EQ(gaveUp, 0) << "a flooding client was never let go";
  EXPECT_EQ(letGo, 4 * Flooders);
}

// When the bytes sent on Fd were taken by the server (their ACK), in the
// kernel's own times: Fd's timestamps of its sends, each the offset of its
// last byte and the time at which everything up to it had been taken.
struct TTaken {
  std::uint32_t Last = 0;
  timespec When{};
};

bool Before(const timespec& A, const timespec& B) {
  return A.tv_sec < B.tv_sec || (A.tv_sec == B.tv_sec && A.tv_nsec < B.tv_nsec);
}

// Reads what Fd's error queue holds of the timestamps of its sends.
void ReadTaken(int Fd, std::vector<TTaken>& Taken) {
  for (;;) {
    char control[512];
    char data[1];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(Fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    TTaken t;
    bool stamped = false, counted = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
        scm_timestamping stamps;
        std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
        t.When = stamps.ts[0];
        stamped = true;
      } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                 (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
        sock_extended_err e;
        std::memcpy(&e, CMSG_DATA(c), sizeof e);
        if (e.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && e.ee_info == SCM_TSTAMP_ACK) {
          t.Last = e.ee_data;
          counted = true;
        }
      }
    }
    if (stamped && counted) Taken.push_back(t);
  }
}

// A flood that waits in a draining connection's buffers is read a share at a
// time, not to its end, before the server turns to another query. The
// order of events is the kernel's: the server is stopped while the flood
// and the query are put in place, and the times at which it took the
// flood's bytes are set against the time at which the answer arrived.
TEST(Fingerd, AFloodWaitingToBeDrainedIsReadInSharesBetweenOtherQueries) {
  TFingerd server;
  const int flood = apps_test::OpenIdle(server.Port());
  send(flood, "ada\r\n", 5, MSG_NOSIGNAL);
  std::string first;
  char buf[4096];
  for (ssize_t n; (n = recv(flood, buf, sizeof buf, 0)) > 0;) first.append(buf, static_cast<std::size_t>(n));
  ASSERT_EQ(first, AdaShort);  // the server now drains what the client sends
  // Room for a flood of many shares: beyond the system's bound where that
  // is allowed (as root), else up to it.
  const int big = 8 << 20;
  if (setsockopt(flood, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0)
    setsockopt(flood, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  const int stamping =
      SOF_TIMESTAMPING_TX_ACK | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
  ASSERT_EQ(setsockopt(flood, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping), 0) << strerror(errno);

  ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(server.Pid(), &status, WUNTRACED), server.Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::string block(64 << 10, 'j');
  std::size_t flooded = 0;
  for (ssize_t n; (n = send(flood, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT)) > 0;)
    flooded += static_cast<std::size_t>(n);
  const int query = apps_test::OpenIdle(server.Port());
  const int on = 1;
  setsockopt(query, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  send(query, "ada\r\n", 5, MSG_NOSIGNAL);
  timespec resumed{};
  clock_gettime(CLOCK_REALTIME, &resumed);  // the clock of the kernel's timestamps
  ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);

  // The answer, and the time its first bytes arrived.
  std::string answer;
  timespec answered{};
  for (;;) {
    char control[256];
    iovec io{buf, sizeof buf};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(query, &m, 0);
    if (n <= 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr && answer.empty(); c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
        std::memcpy(&answered, CMSG_DATA(c), sizeof answered);
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(query);
  EXPECT_EQ(answer, AdaShort);
  ASSERT_NE(answered.tv_sec, 0);

  // What the server had taken of the flood by then: every timestamp of an
  // earlier time is in the error queue already.
  std::vector<TTaken> taken;
  ReadTaken(flood, taken);
  close(flood);
  // What the system took in while the server was stopped (its receive
  // window) is no read of the server's.
  std::size_t whileStopped = 0, beforeAnswer = 0;
  for (const TTaken& t : taken) {
    if (Before(t.When, resumed)) whileStopped = std::max<std::size_t>(whileStopped, t.Last + 1);
    if (Before(t.When, answered)) beforeAnswer = std::max<std::size_t>(beforeAnswer, t.Last + 1);
  }
  const std::size_t waiting = flooded - whileStopped;
  if (waiting < (1u << 20))
    GTEST_SKIP() << "the socket buffers here hold too small a flood to tell (" << waiting << " bytes)";
  EXPECT_LT(beforeAnswer - whileStopped, waiting / 2)
      << "of a flood of " << waiting << " bytes, the server read " << beforeAnswer - whileStopped
      << " before it answered the other query";
}

TEST(Fingerd, TheBusyAnswerReachesTheClient) {
  TFingerd server({"--max-connections", "1"});
  const std::string port = std::to_string(server.Port());
  const int idle = apps_test::OpenIdle(server.Port());
  const auto r = apps_test::RunProgram({Tool("vennick"), "-p", port, "ada@127.0.0.1"});
  EXPECT_EQ(r.Out, "Too many queries at once; try again shortly.\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  // The slot is free again once the silent client has gone.
  close(idle);
  std::string answer;
  for (int i = 0; i < 100 && answer != AdaShort; ++i) {
    answer = Ask(server.Port(), "ada\r\n");
    if (answer != AdaShort) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answer, AdaShort);
}

TEST(Fingerd, StopsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    TFingerd server;
    const int idle = apps_test::OpenIdle(server.Port());
    const auto r = server.Stop(sig);
    close(idle);
    EXPECT_EQ(r.Status, 0) << sig;
    EXPECT_EQ(r.Err, "vennick-fingerd: stopped\n") << sig;
  }
}

// A file in this process's own folder, removed when the suite ends.
std::string ScratchPath(const std::string& Name) { return apps_test::ScratchDir() + Name; }

TEST(Fingerd, UsesTheUsersFileItIsGiven) {
  const std::string path = ScratchPath("fingerd_users");
  WriteFile(path, "# two people\nlogin: zed\nname: Zed Ember\nplan: Nothing yet.\n\nlogin: yan\n");
  TFingerd server({"--users", path});
  EXPECT_NE(server.Banner().find("2 users from " + path), std::string::npos) << server.Banner();
  EXPECT_EQ(Ask(server.Port(), "/W zed\r\n"),
            "Login: zed                        Name: Zed Ember\r\nPlan:\r\nNothing yet.\r\n");
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), "No such user: ada\r\n");
}

TEST(Fingerd, RefusesABadUsersFileOrArgument) {
  const std::string path = ScratchPath("fingerd_bad_users");
  const struct {
    std::string Text;
    const char* Error;
  } files[] = {
      {"name: Nobody First\n", ":1: 'name' before the first 'login:'"},
      {"login: ada\n\nnickname: A\n", ":3: unknown key 'nickname'"},
      {"# people\nlogin: ada\nname Ada\n", ":3: expected 'key: value'"},
      {"login: ada lovelace\n", ":1: a login is one word without '@' or '/'"},
      {"login: ada@here\n", ":1: a login is one word without '@' or '/'"},
      {"login: ../ada\n", ":1: a login is one word without '@' or '/'"},
      {"login:   \n", ":1: a login is one word without '@' or '/'"},
      {"login: ada\nname: A\n\n# again\nlogin: ada\n", ":5: the login 'ada' is given twice (first on line 1)"},
      // What would reach a client's terminal raw, or break the answer's lines.
      {"login: ada\nname: Ada \x1b[2J\n", ":2: a control character (byte 0x1B)"},
      {"login: ada\nplan: \x1b]52;c;aGVsbG8=\x07\n", ":2: a control character (byte 0x1B)"},
      {"login: ada\noffice: Lantern\rRoom\n", ":2: a control character (byte 0x0D)"},
      {std::string("login: ada\nphone: x1\0x2\n", 24), ":2: a control character (byte 0x00)"},
      {"login: ada\nname: Ada\x7f\n", ":2: a control character (byte 0x7F)"},
      {"login: ada\nname: Ada \xc2\x9b"
       "2J\n",
       ":2: a control character (U+009B)"},
      {"login: ada\nname: Ad\xe9le\n", ":2: text that is not UTF-8"},
      {"login: a\x1b"
       "da\n",
       ":1: a control character (byte 0x1B)"},
  };
  for (const auto& f : files) {
    WriteFile(path, f.Text);
    // With --inetd and nothing to read, a server that took the file would
    // end at once, with status 0.
    const auto r = apps_test::PipeInetd({Tool("vennick-fingerd"), "--users", path, "--inetd"}, "");
    EXPECT_EQ(r.Status, 1) << f.Text;
    EXPECT_EQ(r.Err, "vennick-fingerd: " + path + f.Error + "\n");
  }
  auto r = apps_test::RunProgram({Tool("vennick-fingerd"), "--users", path + ".missing", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("cannot read users file"), std::string::npos);
  r = apps_test::RunProgram({Tool("vennick-fingerd"), "--listen", "127.0.0.1"});
  EXPECT_EQ(r.Status, 2);
  r = apps_test::RunProgram({Tool("vennick-fingerd"), "--bogus"});
  EXPECT_EQ(r.Status, 2);
  for (const char* count : {"0", "x", "-1"}) {
    r = apps_test::RunProgram({Tool("vennick-fingerd"), "--max-connections", count});
    EXPECT_EQ(r.Status, 2) << count;
    EXPECT_EQ(r.Err, std::string("vennick-fingerd: bad connection count '") + count +
                         "' (expected a number from 1 to 1000000)\n");
  }
}

// A users file is read only when it is a regular file of a bounded size
// with bounded lines, and the refusal is one line.
TEST(Fingerd, RefusesAUsersFileThatIsNoFileOrTooLarge) {
  const std::string dir = apps_test::ScratchDir();
  const std::string fifo = ScratchPath("fingerd_users_fifo");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = ScratchPath("fingerd_users_big");
  const std::string comment = "#" + std::string(1000, '-') + "\n";
  std::string text = "login: ada\n";
  while (text.size() <= 1024 * 1024) text += comment;
  WriteFile(big, text);
  const std::string longLine = ScratchPath("fingerd_users_long_line");
  WriteFile(longLine, "login: ada\nplan: " + std::string(1019, 'p') + "\n");

  struct {
    std::string Path;
    std::string Error;
  } const cases[] = {
      {"/dev/zero", "/dev/zero: the users file is not a regular file"},
      {fifo, fifo + ": the users file is not a regular file"},
      {dir, dir + ": the users file is not a regular file"},
      {big, big + ": the users file is larger than 1048576 bytes"},
      {longLine, longLine + ":2: a line longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = apps_test::PipeInetd({Tool("vennick-fingerd"), "--users", c.Path, "--inetd"}, "");
    EXPECT_EQ(r.Status, 1) << c.Path;
    EXPECT_EQ(r.Err, "vennick-fingerd: " + c.Error + "\n");
  }
  unlink(fifo.c_str());

  // At the bounds it is read.
  const std::string atBounds = ScratchPath("fingerd_users_at_bounds");
  text = "login: ada\nplan: " + std::string(1018, 'p') + "\n";
  text.resize(1024 * 1024, '\n');  // to exactly 1 MiB
  WriteFile(atBounds, text);
  TFingerd server({"--users", atBounds});
  EXPECT_NE(server.Banner().find(", 1 user from"), std::string::npos) << server.Banner();
}

// Columns are kept apart by at least one space, and aligned by the columns
// a terminal gives the text (a UTF-8 character one, a wide one two), not by
// its bytes.
TEST(Fingerd, KeepsItsColumnsApartAndAlignedAsATerminalShowsThem) {
  const std::string path = ScratchPath("fingerd_users_columns");
  WriteFile(path,
            "login: averyveryverylonglogin\nname: Bartholomew Fitzwilliam-Smythe III\noffice: Annex\n"
            "login: zoe\nname: Zo\u00eb \u00c5ngstr\u00f6m\noffice: \u00c5ngstr\u00f6m Hall\nphone: x7\n"
            "login: mei\nname: \u738b\u5c0f\u660e\noffice: Lab\n"
            "login: tenletters\nname: Exactly Twenty-Two Chr\noffice: Den\n");
  TFingerd server({"--users", path});
  EXPECT_EQ(Ask(server.Port(), "\r\n"),
            "Login     Name                  Office\r\n"
            "averyveryverylonglogin Bartholomew Fitzwilliam-Smythe III Annex\r\n"
            "zoe       Zo\u00eb \u00c5ngstr\u00f6m          \u00c5ngstr\u00f6m Hall\r\n"
            "mei       \u738b\u5c0f\u660e                Lab\r\n"
            "tenletters Exactly Twenty-Two Chr Den\r\n");
  EXPECT_EQ(Ask(server.Port(), "zoe\r\n"),
            "Login: zoe                        Name: Zo\u00eb \u00c5ngstr\u00f6m\r\n"
            "Office: \u00c5ngstr\u00f6m Hall             Phone: x7\r\n");
}

TEST(Fingerd, CountsItsUsersAndWarnsOfAFileWithoutAny) {
  const std::string path = ScratchPath("fingerd_users_count");
  for (const auto& [text, count] : {std::pair{"login: one\n", "1 user"}, {"login: a\nlogin: b\n", "2 users"}}) {
    WriteFile(path, text);
    TFingerd server({"--users", path});
    EXPECT_EQ(server.BeforeBanner(), "");
    EXPECT_NE(server.Banner().find(std::string(", ") + count + " from " + path), std::string::npos) << server.Banner();
  }
  WriteFile(path, "# nobody yet\n");
  TFingerd server({"--users", path});
  EXPECT_EQ(server.BeforeBanner(), "vennick-fingerd: warning: " + path + " holds no users\n");
  EXPECT_NE(server.Banner().find(", 0 users from " + path), std::string::npos) << server.Banner();
  EXPECT_EQ(Ask(server.Port(), "\r\n"), "Login     Name                  Office\r\n");
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), "No such user: ada\r\n");
}

// A folder of its own that every user can enter and read, for what a server
// that serves as another user reads: the build tree and this process's
// scratch folder may lie where only their owner can enter (a clone in
// root's home). Removed with the test.
class TOpenFolder {
 public:
  TOpenFolder() {
    std::string pattern = ::testing::TempDir() + "vennick-fingerd-open.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    FRoot = pattern;
    Open(FRoot);
  }
  ~TOpenFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  TOpenFolder(const TOpenFolder&) = delete;
  TOpenFolder& operator=(const TOpenFolder&) = delete;

  std::string Path(const std::string& Name) const { return (FRoot / Name).string(); }
  // A file or folder that everyone may read (and run or enter).
  static void Open(const std::filesystem::path& Path) {
    using std::filesystem::perms;
    std::filesystem::permissions(
        Path, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
  }
  // Whether User can read (and, with Run, run) the file at Path: not when
  // the temporary folder itself is closed to others.
  static bool ReachableBy(const passwd& User, const std::string& Path, bool Run = false) {
    const pid_t pid = fork();
    if (pid == 0) {
      const bool ok = setgroups(0, nullptr) == 0 && setgid(User.pw_gid) == 0 && setuid(User.pw_uid) == 0 &&
                      access(Path.c_str(), Run ? X_OK | R_OK : R_OK) == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::filesystem::path FRoot;
};

// The server as it is installed (bin/vennick-fingerd and
// share/vennick/users), copied into such a folder, for running it as
// another user.
class TTreeForAnyone : public TOpenFolder {
 public:
  TTreeForAnyone() {
    namespace fs = std::filesystem;
    const fs::path tool = Tool("vennick-fingerd");
    fs::create_directories(Path("bin"));
    fs::create_directories(Path("share/vennick"));
    fs::copy_file(tool, Program());
    fs::copy_file(tool.parent_path().parent_path() / "share" / "vennick" / "users", Users());
    for (const char* p : {"bin", "share", "share/vennick", "bin/vennick-fingerd", "share/vennick/users"}) Open(Path(p));
  }
  std::string Program() const { return Path("bin/vennick-fingerd"); }
  std::string Users() const { return Path("share/vennick/users"); }
};

// SIGHUP reads the users file again; a file that is no longer valid leaves
// the users it had, and says why.
TEST(Fingerd, ReadsItsUsersFileAgainOnSighup) {
  // Read again as the user it serves as: nobody, when root runs the suite.
  const TOpenFolder folder;
  const std::string path = folder.Path("users");
  WriteFile(path, "login: zed\nname: Zed Ember\n");
  TOpenFolder::Open(path);
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && (nobody == nullptr || !TOpenFolder::ReachableBy(*nobody, path)))
    GTEST_SKIP() << "nobody, whom the server serves as, cannot enter the temporary folder " << ::testing::TempDir()
                 << " (set TMPDIR to a folder that every user can enter)";
  TFingerd server({"--users", path});
  const std::string zed = "Login: zed                        Name: Zed Ember\r\n";
  ASSERT_EQ(Ask(server.Port(), "zed\r\n"), zed);

  WriteFile(path, "login: yan\nname: Yan Oak\n\nlogin: xia\n");
  kill(server.Pid(), SIGHUP);
  EXPECT_EQ(server.NextLine(), "vennick-fingerd: SIGHUP: 2 users from " + path);
  EXPECT_EQ(Ask(server.Port(), "zed\r\n"), "No such user: zed\r\n");
  const std::string yan = "Login: yan                        Name: Yan Oak\r\n";
  EXPECT_EQ(Ask(server.Port(), "yan\r\n"), yan);

  WriteFile(path, "login: wu\nnickname: W\n");
  kill(server.Pid(), SIGHUP);
  EXPECT_EQ(server.NextLine(),
            "vennick-fingerd: SIGHUP: " + path + ":2: unknown key 'nickname'; still serving the 2 users read before");
  unlink(path.c_str());
  kill(server.Pid(), SIGHUP);
  EXPECT_EQ(server.NextLine(), "vennick-fingerd: SIGHUP: cannot read users file " + path +
                                   ": No such file or directory; still serving the 2 users read before");
  EXPECT_EQ(Ask(server.Port(), "yan\r\n"), yan);

  const auto r = server.Stop(SIGTERM);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "vennick-fingerd: stopped\n");
}

// Options that cannot work together, or values it cannot take, are usage
// errors; what the user typed is shown without a byte that a terminal would
// act on.
TEST(Fingerd, RefusesOptionsThatDoNotGoTogetherAndShowsArgumentsSafely) {
  const std::string usage = "Usage: vennick-fingerd [--listen ADDR:PORT] [--max-connections N] [OPTION...]\n";
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // its start
  } cases[] = {
      {{"--inetd", "--listen", "127.0.0.1:79"},
       2,
       "vennick-fingerd: --inetd and --listen do not go together\n" + usage},
      {{"--listen=127.0.0.1:79", "--inetd"}, 2, "vennick-fingerd: --inetd and --listen do not go together\n" + usage},
      {{"--inetd", "--max-connections", "5"},
       2,
       "vennick-fingerd: --inetd and --max-connections do not go together\n" + usage},
      {{"--timeout", "0"}, 2, "vennick-fingerd: bad time limit '0' (expected seconds, above 0 and at most 3600)\n"},
      {{"--timeout", "1e3"}, 2, "vennick-fingerd: bad time limit '1e3'"},
      {{"--timeout", "3601"}, 2, "vennick-fingerd: bad time limit '3601'"},
      {{"--timeout", ".5"}, 2, "vennick-fingerd: bad time limit '.5'"},
      {{"--log"}, 2, "vennick-fingerd: option '--log' needs a value\n" + usage},
      {{"--listen", "\x1b]52;c;aGk=\x07:79"},
       2,
       "vennick-fingerd: bad listen address '^[]52;c;aGk=^G:79' (expected IPv4-ADDRESS:PORT)\n"},
      {{"--max-connections", "\x1b[2J"}, 2, "vennick-fingerd: bad connection count '^[[2J'"},
      {{"--\x1b[31mred"}, 2, "vennick-fingerd: unknown argument '--^[[31mred'\n"},
      {{"--users", ScratchPath("no\x1b[2Jsuch"), "--inetd"},
       1,
       "vennick-fingerd: cannot read users file " + ScratchPath("no^[[2Jsuch") + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {Tool("vennick-fingerd")};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto r = apps_test::RunProgram(args);
    EXPECT_EQ(r.Status, c.Status) << c.Err;
    EXPECT_EQ(r.Err.substr(0, c.Err.size()), c.Err);
    EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << r.Err;
  }
}

TEST(Fingerd, NoListRefusesTheListAndAnswersTheRest) {
  const std::string refused = "The list of users is not offered here.\r\n";
  TFingerd server({"--no-list"});
  for (const char* query : {"\r\n", "/W\r\n", "/w  \r\n"}) EXPECT_EQ(Ask(server.Port(), query), refused) << query;
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), AdaShort);
  const auto r = apps_test::PipeInetd({Tool("vennick-fingerd"), "--inetd", "--no-list"}, "\r\n");
  EXPECT_EQ(r.Out, refused);
  EXPECT_EQ(r.Status, 0);
}

// --log: a line per query, with the time, the client's address and the
// query, quoted and made safe; the refusal of a long line says so.
TEST(Fingerd, LogsEveryQueryOnALineOfItsOwn) {
  const std::string log = ScratchPath("fingerd.log");
  {
    TFingerd server({"--log", log});
    EXPECT_EQ(Ask(server.Port(), "ada\r\n"), AdaShort);
    Ask(server.Port(), "\r\n");
    Ask(server.Port(), "/W say \"hi\\\x1b[2J\r\n");
    Ask(server.Port(), std::string(600, 'a') + "\r\n");
  }
  const auto inetd = apps_test::PipeInetd({Tool("vennick-fingerd"), "--inetd", "--log", log}, "bruno\r\n");
  EXPECT_EQ(inetd.Status, 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z ";
  const std::string peer = stamp + "127\\.0\\.0\\.1:[0-9]+ ";
  const std::vector<std::string> expected = {
      peer + "\"ada\"",
      peer + "\"\"",
      peer + "\"/W say \\\\\"hi\\\\\\\\\\^\\[\\[2J\"",
      peer + "refused: a query longer than 512 bytes",
      stamp + "- \"bruno\"",
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
}

// --timeout sets the time a client has for its query line: here longer
// than the default, which would have cut it.
TEST(Fingerd, TheTimeForTheQueryLineIsAnOption) {
  TFingerd server({"--timeout", "6.5"});
  const int fd = apps_test::OpenIdle(server.Port());
  const auto opened = Clock::now();
  EXPECT_TRUE(KeepsSendingUntilClosed(fd, "x", std::chrono::milliseconds(100)));
  EXPECT_GE(Clock::now() - opened, std::chrono::milliseconds(6000));
  close(fd);
}

// Started by inetd, a query that cannot be read or an answer that cannot be
// written is said on standard error, with status 1.
TEST(Fingerd, InetdReportsStandardStreamsItCannotUse) {
  using TOutput = apps_test::TInetdStreams::TOutput;
  const struct {
    apps_test::TInetdStreams Streams;
    std::string Err;
  } cases[] = {
      {{false, TOutput::Closed}, "vennick-fingerd: standard output is closed: nowhere to answer\n"},
      {{false, TOutput::DevFull}, "vennick-fingerd: cannot write the answer: No space left on device\n"},
      {{true, TOutput::Pipe}, "vennick-fingerd: standard input is closed: no query to read\n"},
  };
  for (const auto& c : cases) {
    const auto r = apps_test::PipeInetd({Tool("vennick-fingerd"), "--inetd"}, "ada\r\n", c.Streams);
    EXPECT_EQ(r.Status, 1) << c.Err;
    EXPECT_EQ(r.Err, c.Err);
  }
}

// Whoever reads its standard error may have gone: stopping still ends it
// as it should, and no closed pipe ends it first.
TEST(Fingerd, StopsCleanlyWhenItsStandardErrorIsAClosedPipe) {
  TFingerd server;
  server.CloseStandardError();
  kill(server.Pid(), SIGHUP);  // a message into the closed pipe
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), AdaShort);
  EXPECT_EQ(server.Stop(SIGTERM).Status, 0);
}

// A large answer is made as it is sent, a piece at a time, and never held
// whole: the server serves in an address space that could not hold it, and
// so do many connections at once, which could not hold a copy each. Shown
// here on one answer written to a pipe, which holds far less of it than the
// buffers of a socket would.
TEST(Fingerd, ALargeAnswerIsMadeAsItIsSentAndNeverHeldWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the bound set here";
#endif
  // 1 MiB of users who all have the word "a" in their names: "/W a" finds
  // every one of them, in about 4 MB.
  std::string text;
  std::size_t users = 0;
  for (; text.size() < 1024 * 1024 - 32; ++users)
    text += "login:" + std::to_string(10000 + users) + "\nname:a\nphone:1\n";
  const std::string path = ScratchPath("fingerd_users_many");
  WriteFile(path, text);
  // The most address space the server took to start with this file (reading
  // it, making its table) and answer a short query, and 3 MiB more.
  std::size_t peak = 0;
  {
    TFingerd server({"--users", path});
    EXPECT_EQ(Ask(server.Port(), "10007\r\n"),
              "Login: 10007                      Name: a\r\n"
              "Office:                           Phone: 1\r\n");
    std::ifstream status("/proc/" + std::to_string(server.Pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmPeak:")) peak = std::stoul(line.substr(7)) << 10;
  }
  ASSERT_GT(peak, 0u);
  apps_test::TInetdStreams bounded;
  bounded.AddressSpace = peak + (3u << 20);
  const auto r = apps_test::PipeInetd({Tool("vennick-fingerd"), "--inetd", "--users", path}, "/W a\r\n", bounded);
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Each user's block is 97 bytes, and the blocks are kept apart by CR LF.
  EXPECT_EQ(r.Out.size(), 99 * users - 2);
  EXPECT_TRUE(
      r.Out.starts_with("Login: 10000                      Name: a\r\n"
                        "Office:                           Phone: 1\r\n"
                        "No Plan.\r\n"
                        "\r\n"
                        "Login: 10001 "));
}

// The systemd units as they ship: the service's command, with the program
// from the build, answers the connection that the socket unit accepted.
TEST(Fingerd, TheSystemdServiceAnswersTheConnectionItIsHanded) {
  std::ifstream socketUnit(FINGERD_UNIT_DIR "/vennick-fingerd.socket");
  std::ifstream serviceUnit(FINGERD_UNIT_DIR "/vennick-fingerd@.service");
  ASSERT_TRUE(socketUnit && serviceUnit);
  const std::string socketText{std::istreambuf_iterator<char>(socketUnit), {}};
  EXPECT_NE(socketText.find("\nAccept=yes\n"), std::string::npos);
  EXPECT_NE(socketText.find("\nListenStream=79\n"), std::string::npos);
  std::vector<std::string> command;
  for (std::string line; std::getline(serviceUnit, line);) {
    if (!line.starts_with("ExecStart=")) continue;
    std::istringstream words(line.substr(10));
    for (std::string w; words >> w;) command.push_back(w);
  }
  ASSERT_FALSE(command.empty());
  EXPECT_EQ(command[0], "/usr/bin/vennick-fingerd");
  command[0] = Tool("vennick-fingerd");
  const auto r = apps_test::AskInetd(command, "/W ada\r\n");
  EXPECT_EQ(r.Out, AdaShort + AdaPlan);
  EXPECT_EQ(r.Status, 0);
}

// Started as root, the server binds (a port below 1024 needs root) and then
// serves as an unprivileged user, nobody unless told; never as root.
std::string Ids(pid_t Pid) {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string ids;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Uid:") || line.starts_with("Gid:") || line.starts_with("Groups:"))
      ids += line.substr(0, line.find_last_not_of(" \t") + 1) + "\n";
  return ids;
}

std::uint16_t FreePortBelow1024() {
  for (std::uint16_t port = 1023; port > 600; --port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

TEST(FingerdAsRoot, BindsALowPortThenServesAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
  const std::uint16_t port = FreePortBelow1024();
  ASSERT_NE(port, 0);
  // Root's supplementary groups, which the server must leave as well.
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  const gid_t extra[] = {0, 4};
  ASSERT_EQ(setgroups(std::size(extra), extra), 0);
  struct TRestore {
    std::vector<gid_t>& Groups;
    ~TRestore() { setgroups(Groups.size(), Groups.data()); }
  } restore{groups};
  for (const char* user : {"", "daemon"}) {
    const passwd* pw = getpwnam(*user ? user : "nobody");
    ASSERT_NE(pw, nullptr) << user;
    const std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid);
    std::vector<std::string> args = {"--listen", "127.0.0.1:" + std::to_string(port)};
    if (*user) args.insert(args.end(), {"--user", user});
    TFingerd server(args);
    ASSERT_EQ(server.Port(), port);
    EXPECT_EQ(Ids(server.Pid()), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\nGid:\t" + gid + "\t" + gid +
                                     "\t" + gid + "\t" + gid + "\nGroups:\n")
        << user;
    EXPECT_EQ(Ask(port, "ada\r\n"), AdaShort) << user;
  }
}

TEST(FingerdAsRoot, RefusesToServeAsRootOrAsAUserThatIsNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
  const struct {
    std::vector<std::string> Args;
    std::string Error;
  } cases[] = {
      {{"--user", "root", "--listen", "127.0.0.1:0"}, "refusing to serve as root (user 'root')"},
      {{"--user", "root", "--inetd"}, "refusing to serve as root (user 'root')"},
      {{"--user", "no-such-user-here", "--listen", "127.0.0.1:0"}, "no user 'no-such-user-here' to serve as"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {Tool("vennick-fingerd")};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto r = apps_test::PipeInetd(args, "ada\r\n");
    EXPECT_EQ(r.Status, 1) << c.Error;
    EXPECT_EQ(r.Out, "") << c.Error;
    EXPECT_EQ(r.Err, "vennick-fingerd: " + c.Error + "\n");
  }
}

// Started as someone else (here by root, through setpriv), it serves as that
// user, and cannot be told to become another.
TEST(FingerdAsRoot, StartedAsAnotherUserServesAsThatUserOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const TTreeForAnyone tree;
  if (!tree.ReachableBy(*nobody, tree.Program(), true) || !tree.ReachableBy(*nobody, tree.Users()))
    GTEST_SKIP() << "nobody cannot enter the temporary folder " << ::testing::TempDir()
                 << " (set TMPDIR to a folder that every user can enter)";
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                             "--clear-groups",   tree.Program(),   "--inetd"};
  for (const std::vector<std::string>& user : {std::vector<std::string>{}, {"--user", "nobody"}}) {
    std::vector<std::string> args = asNobody;
    args.insert(args.end(), user.begin(), user.end());
    const auto r = apps_test::PipeInetd(args, "ada\r\n");
    EXPECT_EQ(r.Out, AdaShort);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
  }
  std::vector<std::string> args = asNobody;
  args.insert(args.end(), {"--user", "daemon"});
  const auto r = apps_test::PipeInetd(args, "ada\r\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "vennick-fingerd: --user daemon needs the server started as root\n");
}

// The demo path: the client against the demo server, as scripts/demo runs it.
TEST(Fingerd, ClientPrintsItsAnswers) {
  TFingerd server;
  const std::string port = std::to_string(server.Port());
  auto r = apps_test::RunProgram({Tool("vennick"), "-p", port, "ada@127.0.0.1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "Login: ada                        Name: Ada Quillfeather\n"
            "Office: Lantern Room, 4th floor   Phone: x1201\n");
  EXPECT_EQ(r.Err, "");
  r = apps_test::RunProgram({Tool("vennick"), "-l", "-p", port, "cosima@localhost"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "Login: cosima                     Name: Cosima Verlaine\n"
            "Office: Reading Room\n"
            "Plan:\n"
            "Translating the almanac of 1873, one month at a time.\n");
  r = apps_test::RunProgram({Tool("vennick"), "-p", port, "ada@x@127.0.0.1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "Finger forwarding is not offered here.\n");
}

}  // namespace
