// The demo server: its answers byte for byte, its refusals, serving several
// connections at once, stopping on a signal, and the client against it.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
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

// One processor for the server and the clients that flood it, as on a small
// busy machine, with the flooding threads favoured there: whatever the
// server reads of a connection is refilled before it can look again, so the
// connection never runs dry, and only a bound of its own ends its turn.
void ShareOneProcessor(pid_t Pid) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  int last = CPU_SETSIZE - 1;
  while (last > 0 && !CPU_ISSET(last, &all)) --last;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  sched_setaffinity(Pid, sizeof one, &one);
}

// Clients that send as fast as they can after their answers (several
// threads on each connection) get their share of each turn and no more:
// another query is answered while they are still being drained, long before
// the drain's deadline lets them go.
TEST(Fingerd, ClientsThatFloodAfterTheirAnswersStallNobody) {
  TFingerd server;
  ShareOneProcessor(server.Pid());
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
  std::atomic<std::size_t> sent{0};
  std::atomic<int> closed{0};
  std::vector<std::thread> flooding;
  for (int i = 0; i < 4 * Flooders; ++i)
    flooding.emplace_back([&, fd = floods[i % Flooders]] {
      ShareOneProcessor(0);
      // Favoured over the server where that is allowed (as root).
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
      const std::string block(256 << 10, 'j');
      for (const auto giveUp = Clock::now() + Patience; Clock::now() < giveUp;) {
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n < 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ++closed;
    });
  // The flood has begun: the server is draining.
  for (const auto giveUp = Clock::now() + Patience; sent < (1u << 20) && closed == 0 && Clock::now() < giveUp;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(closed, 0) << "a flooding client was let go before it had sent much";
  const std::string answer = Ask(server.Port(), "ada\r\n");
  const bool stillFlooding = closed == 0;
  for (auto& t : flooding) t.join();
  for (const int fd : floods) close(fd);
  EXPECT_EQ(answer, AdaShort);
  EXPECT_TRUE(stillFlooding) << "the query was answered only once the flooding clients had been let go";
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

// A file of this process's own in the temporary folder: suites of several
// build trees may run at once on one machine.
std::string ScratchPath(const std::string& Name) {
  return ::testing::TempDir() + Name + "." + std::to_string(::getpid());
}

TEST(Fingerd, UsesTheUsersFileItIsGiven) {
  const std::string path = ScratchPath("fingerd_users");
  std::ofstream(path) << "# two people\nlogin: zed\nname: Zed Ember\nplan: Nothing yet.\n\nlogin: yan\n";
  TFingerd server({"--users", path});
  EXPECT_NE(server.Banner().find("2 users from " + path), std::string::npos) << server.Banner();
  EXPECT_EQ(Ask(server.Port(), "/W zed\r\n"),
            "Login: zed                        Name: Zed Ember\r\nPlan:\r\nNothing yet.\r\n");
  EXPECT_EQ(Ask(server.Port(), "ada\r\n"), "No such user: ada\r\n");
}

TEST(Fingerd, RefusesABadUsersFileOrArgument) {
  const std::string path = ScratchPath("fingerd_bad_users");
  const struct {
    const char* Text;
    const char* Error;
  } files[] = {
      {"name: Nobody First\n", ":1: 'name' before the first 'login:'"},
      {"login: ada\n\nnickname: A\n", ":3: unknown key 'nickname'"},
      {"# people\nlogin: ada\nname Ada\n", ":3: expected 'key: value'"},
      {"login: ada lovelace\n", ":1: a login is one word without '@' or '/'"},
      {"login: ada@here\n", ":1: a login is one word without '@' or '/'"},
      {"login: ../ada\n", ":1: a login is one word without '@' or '/'"},
      {"login:   \n", ":1: a login is one word without '@' or '/'"},
  };
  for (const auto& f : files) {
    std::ofstream(path) << f.Text;
    const auto r = apps_test::RunProgram({Tool("vennick-fingerd"), "--users", path, "--listen", "127.0.0.1:0"});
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
  const std::string dir = ::testing::TempDir();
  const std::string fifo = ScratchPath("fingerd_users_fifo");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = ScratchPath("fingerd_users_big");
  {
    std::ofstream out(big);
    out << "login: ada\n";
    const std::string comment = "#" + std::string(1000, '-') + "\n";
    while (out.tellp() <= 1024 * 1024) out << comment;
  }
  const std::string longLine = ScratchPath("fingerd_users_long_line");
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
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody",        "--regid=nogroup",
                                             "--clear-groups",   Tool("vennick-fingerd"), "--inetd"};
  for (const std::vector<std::string>& user : {std::vector<std::string>{}, {"--user", "nobody"}}) {
    std::vector<std::string> args = asNobody;
    args.insert(args.end(), user.begin(), user.end());
    const auto r = apps_test::PipeInetd(args, "ada\r\n");
    EXPECT_EQ(r.Out, AdaShort);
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
