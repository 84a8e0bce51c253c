// The demo server: its answers byte for byte, its refusals, serving several
// connections at once, stopping on a signal, and the client against it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fingerd_process.h"

namespace {

using apps_test::Ask;
using apps_test::TFingerd;
using apps_test::Tool;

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
  EXPECT_EQ(Ask(Server->Port(), GetParam().Query), GetParam().Answer);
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
        TAnswerCase{"UnknownUserControlBytes", "no\x1b[2Jbody\r\n", "No such user: no?[2Jbody\r\n"},
        TAnswerCase{"Forwarding", "bob@elsewhere\r\n", "Finger forwarding is not offered here.\r\n"},
        TAnswerCase{"LongForwarding", "/W @elsewhere\r\n", "Finger forwarding is not offered here.\r\n"},
        TAnswerCase{"TooLong", std::string(600, 'a') + "\r\n", "Query refused: longer than 512 bytes.\r\n"},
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
  // A byte at a time, never a line end: every byte comes well within any
  // idle limit, but the line as a whole never does.
  EXPECT_TRUE(KeepsSendingUntilClosed(fd, "x", std::chrono::milliseconds(100)));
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

TEST(Fingerd, UsesTheUsersFileItIsGiven) {
  const std::string path = ::testing::TempDir() + "fingerd_users";
  std::ofstream(path) << "# two people\nlogin: zed\nname: Zed Ember\nplan: Nothing yet.\n\nlogin: yan\n";
  TFingerd server({"--users", path});
  EXPECT_NE(server.Banner().find("2 users from " + path), std::string::npos) << server.Banner();
  EXPECT_EQ(Ask(server.Port(), "/W zed\r\n"),
            "Login: zed                        Name: Zed Ember\r\nPlan:\r\nNothing yet.\r\n");
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), "No such user: ada\r\n");
}

TEST(Fingerd, RefusesABadUsersFileOrArgument) {
  const std::string path = ::testing::TempDir() + "fingerd_bad_users";
  std::ofstream(path) << "name: Nobody First\n";
  auto r = apps_test::RunProgram({Tool("vennick-fingerd"), "--users", path, "--listen", "127.0.0.1:0"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vennick-fingerd: " + path + ":1: 'name' before the first 'login:'\n");
  r = apps_test::RunProgram({Tool("vennick-fingerd"), "--users", path + ".missing"});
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
  const std::string dir = ::testing::TempDir();
  const std::string fifo = dir + "fingerd_users_fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "fingerd_users_big";
  {
    std::ofstream out(big);
    out << "login: ada\n";
    const std::string comment = "#" + std::string(1000, '-') + "\n";
    while (out.tellp() <= 1024 * 1024) out << comment;
  }
  const std::string longLine = dir + "fingerd_users_long_line";
  std::ofstream(longLine) << "login: ada\nplan: " << std::string(1019, 'p') << "\n";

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
    const auto r = apps_test::RunProgram({Tool("vennick-fingerd"), "--users", c.Path, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.Status, 1) << c.Path;
    EXPECT_EQ(r.Err, "vennick-fingerd: " + c.Error + "\n");
  }
  unlink(fifo.c_str());

  // At the bounds it is read.
  const std::string atBounds = dir + "fingerd_users_at_bounds";
  {
    std::ofstream out(atBounds);
    out << "login: ada\nplan: " << std::string(1018, 'p') << "\n";
    while (out.tellp() < 1024 * 1024) out << "#\n";  // to exactly 1 MiB
  }
  TFingerd server({"--users", atBounds});
  EXPECT_NE(server.Banner().find("1 users from"), std::string::npos) << server.Banner();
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
