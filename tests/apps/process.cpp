/*
 * Runs the built tools through the test backend and gives them peers to talk to. The two entry
 * points that start a program translate their options into the backend's and meet in Run, which
 * copies status, output and error into the tests' own result type. The answer in two parts is
 * spread over three functions, for script, command line and expected output, which must change
 * together. The endless server works on a thread of its own, which the destructor stops through an
 * atomic flag.
 */
#include "process.h"

#include <chrono>
#include <stdexcept>

#ifndef APPS_BIN_DIR
#error "APPS_BIN_DIR names the directory of the built tools"
#endif

namespace apps_test {

namespace {

testkit::TSink SinkOf(TRunOptions::TStdout Stdout) {
  switch (Stdout) {
    case TRunOptions::TStdout::DevNull:
      return testkit::TSink::Null;
    case TRunOptions::TStdout::DevFull:
      return testkit::TSink::Full;
    case TRunOptions::TStdout::Closed:
      return testkit::TSink::Closed;
    case TRunOptions::TStdout::Pipe:
      break;
  }
  return testkit::TSink::Pipe;
}

TResult Run(const std::vector<std::string>& Args, const testkit::TProcessOptions& Options) {
  const testkit::TProcessResult r = testkit::RunProcess(Args, Options);
  return {r.Status, r.Out, r.Err};
}

}  // namespace

std::string Tool(const std::string& Name) { return std::string(APPS_BIN_DIR) + "/" + Name + VENNICK_PROGRAM_SUFFIX; }

std::vector<std::string> Vennick(std::vector<std::string> Args) {
  Args.insert(Args.begin(), Tool("vennick"));
  return Args;
}

std::vector<testkit::TStep> AnswerInTwoParts() {
  using namespace testkit;
  // The first cut falls inside the two-byte character C3 A9, the second between CR and LF, so a
  // client has to carry state from one read to the next.
  return {step::ExpectLine(), step::Send("first line\r\nsecond \xc3"),
          step::Await(),      step::Send("\xa9\r"),
          step::Pause(50),    step::Send("\nend\r\n")};
}

std::vector<std::string> AnswerInTwoPartsQuery(std::uint16_t Port, bool Raw) {
  std::vector<std::string> args = {"-t", "10", "-p", std::to_string(Port), "u@127.0.0.1"};
  if (Raw) args.insert(args.begin(), "--raw");
  return Vennick(args);
}

// In the C locale the character is shown byte by byte, as whole.
std::string AnswerInTwoPartsWritten(bool Raw) {
  return Raw ? "first line\r\nsecond \xc3\xa9\r\nend\r\n" : "first line\nsecond \xc3\xa9\nend\n";
}

TResult RunProgram(const std::vector<std::string>& Args, const TRunOptions& Options) {
  return Run(Args, {Options.Env, SinkOf(Options.Stdout), testkit::TSink::Pipe, Options.OnOut, Options.Hosts});
}

TResult RunWithTerminalStderr(const std::vector<std::string>& Args) {
  return Run(Args, {{}, testkit::TSink::Pipe, testkit::TSink::Terminal});
}

std::string CannotGive(TRunOptions::TStdout Stdout) { return testkit::CannotGive(SinkOf(Stdout)); }

TEndlessServer::TEndlessServer(int MaxSeconds) : FMaxSeconds(MaxSeconds) {
  // Listening comes before the thread starts: it fills in FPort, and Serve uses FListen from its
  // first step.
  FListen = testkit::raw::ListenOnLoopback(FPort, 8);
  FThread = std::thread([this] { Serve(); });
}

TEndlessServer::~TEndlessServer() {
  FStopping = true;
  FThread.join();
  // Closed only after the join, since Serve may still be waiting on the listener until then.
  testkit::raw::Close(FListen);
}

void TEndlessServer::Serve() {
  using namespace testkit::raw;
  const std::string block = [] {
    std::string b;
    while (b.size() < 64 * 1024) b += "endless answer\r\n";
    return b;
  }();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(FMaxSeconds);
  // The deadline is set once for the thread's whole life, not anew for each connection.
  auto over = [&] { return FStopping || std::chrono::steady_clock::now() > end; };
  while (!over()) {
    // Each wait is short, so that the destructor's stop is seen soon.
    if (WaitReadable(FListen, NoSocket, 100) != 1) continue;
    const TSocket s = Accept(FListen);
    if (s == NoSocket) continue;
    // The query line is read and ignored; then the stream starts.
    char line[1024];
    if (WaitReadable(s, NoSocket, 5000) == 1) Receive(s, line, sizeof line);
    std::size_t at = 0;  // where in the block the stream stands
    while (!over()) {
      const int ready = WaitWritable(s, NoSocket, 100);
      if (ready < 0) break;
      if (ready == 0) continue;
      const long n = SendNow(s, block.data() + at, block.size() - at);
      if (n < 0) break;
      // A send may take only part of the rest, so the next one resumes there. At 65000 of 65536
      // bytes, sending 536 wraps to 0, and the length passed is never zero.
      at = (at + static_cast<std::size_t>(n)) % block.size();
    }
    Close(s);
  }
}

}  // namespace apps_test
