// The program built with run-time packages against the static client: both
// run against the same scripted server, and what the one prints, the other
// prints byte for byte, with the same query on the wire and the same status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/process.h"
#include "support/helpers.h"
#include "support/scripted_server.h"

namespace {

using apps_test::RunProgram;
using apps_test::Tool;
using namespace testkit;

struct TAnswerCase {
  const char* Name;
  std::string Query;
  std::vector<TStep> Steps;
};

using testkit::PrintTo;

class RuntimeProgram : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(RuntimeProgram, AnswersAsTheStaticClientDoes) {
  const TAnswerCase& c = GetParam();
  TScriptedServer server(c.Steps);
  const std::string port = std::to_string(server.Port());
  const auto expected = RunProgram({Tool("vennick"), "--raw", "-p", port, c.Query + "@127.0.0.1"});
  const auto got = RunProgram({Tool("vennick-runtime"), "127.0.0.1", port, c.Query});
  ASSERT_EQ(expected.Status, 0) << expected.Err;
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_EQ(got.Out, expected.Out);
  EXPECT_EQ(got.Err, "");
  ASSERT_EQ(server.Connections(), 2u);
  EXPECT_EQ(server.Received(1), server.Received(0));
}

std::string EveryByte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, RuntimeProgram,
    ::testing::Values(
        TAnswerCase{"Lines", "ada", {step::ExpectLine(), step::Send("Login: ada\r\nPlan:\r\nnone\r\n")}},
        TAnswerCase{"EveryByteValue", "", {step::ExpectLine(), step::Send(EveryByte())}},
        // Long enough to arrive in many reads and to outgrow the response's
        // first block, in parts with pauses between them.
        TAnswerCase{"LongInParts", "/W bob",
                    {step::ExpectLine(), step::Send(std::string(150000, 'x')), step::Pause(30),
                     step::Send(std::string(150001, 'y'))}},
        TAnswerCase{"Nothing", "nobody", {step::ExpectLine(), step::Close()}}),
    [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

TEST(RuntimeProgramFailure, ARefusedConnectionShowsTheComponentsBoxAndFails) {
  const std::string port = std::to_string(UnusedPort());
  const auto got = RunProgram({Tool("vennick-runtime"), "127.0.0.1", port, "ada"});
  EXPECT_EQ(got.Status, 1);
  EXPECT_EQ(got.Out, "");
  EXPECT_EQ(got.Err, "ERROR 10061 while connecting [CONNECT].\n");
}

}  // namespace
