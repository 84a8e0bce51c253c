// The minimal Linux host of examples/ does what its comments promise: the
// answer on standard output, the component's events in their order, the text
// of a failure taken from the box, and a time limit that cancels.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "support/backend.h"
#include "support/posix_process.h"
#include "support/scripted_server.h"

#ifndef EXAMPLE_LINUX_HOST
#error "EXAMPLE_LINUX_HOST is the path of the built example"
#endif

namespace {

using apps_test::RunProgram;
using namespace testkit;

apps_test::TResult Example(const std::vector<std::string>& Args) {
  std::vector<std::string> argv = {EXAMPLE_LINUX_HOST};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return RunProgram(argv);
}

TEST(ExampleLinuxHost, PrintsTheAnswerAndTheEventsInTheirOrder) {
  // The close comes once the example has read the answer, so that it falls
  // into the query's wait and OnClose fires within the query.
  TScriptedServer server({step::ExpectLine(), step::Send("Login: ada\r\n"), step::Await(), step::Close()});
  std::thread closer([&] {
    if (server.WaitUntilStepsDone(2)) posix_process::AwaitAllRead(server.Port());
    server.Release();
  });
  const auto r = Example({"127.0.0.1", "ada", std::to_string(server.Port())});
  closer.join();
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(server.Received(0), "ada\r\n");
  EXPECT_EQ(r.Out, "Login: ada\r\n");
  EXPECT_EQ(r.Err, "event: OnFingerCall\nevent: OnClose\nevent: OnFingered\n");
}

TEST(ExampleLinuxHost, TakesTheTextOfAFailureFromTheBox) {
  const auto r = Example({"127.0.0.1", "ada", std::to_string(UnusedPort())});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "event: OnFingerCall\nfailure: ERROR 10061 while connecting [CONNECT].\nevent: OnError\n"
            "event: OnFingered\n");
}

TEST(ExampleLinuxHost, ItsTimeLimitCancelsAServerThatNeverEnds) {
  TScriptedServer server({step::ExpectLine(), step::Send("so far"), step::Hang()});
  const auto r = Example({"127.0.0.1", "", std::to_string(server.Port()), "1"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "so far");
  EXPECT_EQ(r.Err, "event: OnFingerCall\ntime limit: cancelled\nevent: OnFingered\n");
}

}  // namespace
