// The demo server: its answers byte for byte, its refusals, serving several
// connections at once, stopping on a signal, and the client against it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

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
