// What a start of the client costs beyond a C program's is mostly what the
// dynamic loader maps: the client is built to need the C library alone. A
// change of inlining once brought in the maths library, and the C++ runtime
// is linked in; either showing up again as a shared object costs every start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "support/scripted_server.h"

namespace {

using apps_test::RunProgram;
using apps_test::TRunOptions;
using namespace testkit;

// The files that the loader maps into the client's process, from start to
// end (dlopen included), as its own trace names them.
std::string LoadedFiles(const std::vector<std::string>& Args) {
  TRunOptions options;
  options.Env = {"LD_DEBUG=files"};
  const auto r = RunProgram(Args, options);
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::string files;
  for (std::size_t at = r.Err.find("file="); at != std::string::npos; at = r.Err.find("file=", at + 1))
    files += r.Err.substr(at, r.Err.find_first_of(" \n", at) - at) + "\n";
  return files;
}

TEST(ClientStart, MapsNeitherTheMathsLibraryNorTheCxxRuntime) {
  TScriptedServer server({step::ExpectLine(), step::Send("answer\r\n")});
  const std::string client = apps_test::Tool("vennick");
  for (const auto& args :
       {std::vector<std::string>{client, "--version"},
        std::vector<std::string>{client, "-t", "5", "-p", std::to_string(server.Port()), "someone@127.0.0.1"}}) {
    const std::string files = LoadedFiles(args);
    ASSERT_NE(files.find("libc.so"), std::string::npos) << "no trace of the loader:\n" << files;
    if (files.find("libasan") != std::string::npos || files.find("libtsan") != std::string::npos)
      GTEST_SKIP() << "the sanitizer's runtime brings both with it";
    EXPECT_EQ(files.find("libm.so"), std::string::npos) << args.back() << ":\n" << files;
    EXPECT_EQ(files.find("libstdc++"), std::string::npos) << args.back() << ":\n" << files;
  }
}

// The tools' own handler of an exception that escapes, which leaves the
// runtime's demangler out of their start: it still says what happened, in
// the exception's words where it has some, and aborts.
TEST(ClientStart, AnEscapedExceptionIsStillSaidBeforeTheAbort) {
#if defined(ESCAPED_EXCEPTION)
  const auto thrown = RunProgram({ESCAPED_EXCEPTION, "throw"});
  EXPECT_EQ(thrown.Status, 128 + 6);
  EXPECT_EQ(thrown.Err, "terminate called after throwing an exception\n  what():  the answer was lost\n");
  const auto none = RunProgram({ESCAPED_EXCEPTION});
  EXPECT_EQ(none.Status, 128 + 6);
  EXPECT_EQ(none.Err, "terminate called without an active exception\n");
#else
  GTEST_SKIP() << "this build links the C++ runtime as a shared library, with its own handler";
#endif
}

}  // namespace
