// The demo server in the background, and plain peers, on POSIX.
#include "fingerd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/posix_process.h"

namespace apps_test {

namespace {

using testkit::posix_process::Argv;

// What the server wrote, collected as any child's is.
TResult Collect(pid_t Pid, int OutFd, int ErrFd) {
  const testkit::TProcessResult r = testkit::posix_process::Collect(Pid, OutFd, ErrFd);
  return {r.Status, r.Out, r.Err};
}

// Port 0 is allowed too: bind then lets the kernel choose a free port, which AskInetd reads back
// with getsockname.
sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// What the peer sends until it closes (or falls silent for half a minute).
std::string ReadUntilClosed(int Fd) {
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{Fd, POLLIN, 0};
    // The half minute starts anew with every chunk, so a slow but steady peer is read to its end.
    // Silence, an error and a close all return what has come so far.
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace

// An AddressSpace of 0 means no bound. The constructor returns only once the server has announced
// its port, so a test can connect at once.
TFingerd::TFingerd(std::vector<std::string> ExtraArgs, std::size_t AddressSpace) {
  std::vector<std::string> args = {Tool("vennick-fingerd"), "--listen", "127.0.0.1:0"};
  args.insert(args.end(), ExtraArgs.begin(), ExtraArgs.end());
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Made before the fork, so that the child has only system calls left to do before it becomes the
  // server.
  std::vector<char*> argv = Argv(args);
  FPid = fork();
  if (FPid == 0) {
    const rlimit bound{AddressSpace, AddressSpace};
    if (AddressSpace != 0) setrlimit(RLIMIT_AS, &bound);
    // The duplicate does not inherit close-on-exec, so standard error survives execv while both
    // original pipe ends vanish from the server.
    dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only if execv failed; _exit keeps the child from running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // While the parent held this write end, the server's death would not show as end of file on
  // FErr.
  close(err[1]);
  FErr = err[0];
  // The banner names the port it got; warnings may come before it.
  for (;;) {
    FBanner = NextLine();
    // An empty line also stands for end of file or half a minute of silence; the search for the
    // address below then fails and throws.
    if (FBanner.empty() || FBanner.find(": listening on ") != std::string::npos) break;
    FBeforeBanner += FBanner + "\n";
  }
  const auto colon = FBanner.find("127.0.0.1:");
  if (colon == std::string::npos) throw std::runtime_error("vennick-fingerd did not start: " + FBeforeBanner);
  FPort = static_cast<std::uint16_t>(std::stoi(FBanner.substr(colon + 10)));
}

// Reads byte by byte, so that whatever follows the newline stays in the pipe for the next call or
// for Stop. At end of file or after a silence it returns the part line it has, possibly empty.
std::string TFingerd::NextLine() {
  std::string line;
  char c;
  for (;;) {
    pollfd p{FErr, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0 || read(FErr, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

void TFingerd::CloseStandardError() {
  close(FErr);
  FErr = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Err holds only what NextLine has not already taken. A second call finds FPid at -1 and returns a
// default result.
TResult TFingerd::Stop(int Signal) {
  TResult r;
  if (FPid < 0) return r;
  kill(FPid, Signal);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  r = Collect(FPid, devnull, FErr);
  FPid = -1;
  FErr = -1;
  return r;
}

TFingerd::~TFingerd() {
  if (FPid >= 0) Stop(SIGKILL);
}

std::string Ask(std::uint16_t Port, const std::string& Bytes, bool HalfClose) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(Port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("connect");
  }
  // If the server has already hung up, MSG_NOSIGNAL turns the SIGPIPE into a plain error, and the
  // answer is still read.
  send(fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
  if (HalfClose) shutdown(fd, SHUT_WR);
  std::string answer = ReadUntilClosed(fd);
  close(fd);
  return answer;
}

namespace {

// In or Out -1: that stream closed.
pid_t Start(const std::vector<std::string>& Args, int In, int Out, int Err, std::size_t AddressSpace = 0) {
  std::vector<char*> argv = Argv(Args);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit bound{AddressSpace, AddressSpace};
    if (AddressSpace != 0) setrlimit(RLIMIT_AS, &bound);
    dup2(Err, STDERR_FILENO);
    // Streams are closed rather than sent to /dev/null, so the program meets a truly missing
    // descriptor. In and Out may be one socket, as in AskInetd.
    if (In < 0) close(STDIN_FILENO);
    if (Out < 0) close(STDOUT_FILENO);
    if (In >= 0) dup2(In, STDIN_FILENO);
    if (Out >= 0) dup2(Out, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

TResult AskInetd(const std::vector<std::string>& Args, const std::string& Bytes, bool HalfClose) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error("listen");
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This completes before accept4 is called, because the kernel finishes the handshake for the
  // listen queue; one thread can therefore hold both ends.
  if (connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  const int served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  int err[2];
  if (served < 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("accept");
  const pid_t pid = Start(Args, served, served, err[1]);
  // The child must hold the only copies, or its exit would not close the connection and
  // ReadUntilClosed would wait out its limit.
  close(served);
  close(err[1]);
  send(client, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
  if (HalfClose) shutdown(client, SHUT_WR);
  const std::string answer = ReadUntilClosed(client);
  close(client);
  // The program's standard output was the socket, so there is no pipe to collect; the answer read
  // from the client end takes its place.
  TResult r = Collect(pid, open("/dev/null", O_RDONLY | O_CLOEXEC), err[0]);
  r.Out = answer;
  return r;
}

// Writes Bytes to a pipe whose reader may already have gone: the write fails
// with EPIPE instead of the SIGPIPE that would end the test, and the signal
// it leaves pending is taken, so that it is never delivered later.
void WriteToChild(int Fd, const std::string& Bytes) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  bool broken = false;
  for (std::size_t at = 0; at < Bytes.size() && !broken;) {
    const ssize_t n = write(Fd, Bytes.data() + at, Bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) broken = errno == EPIPE;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (broken) {
    const timespec now{0, 0};
    // The zero timeout only takes a signal already pending. It must come before the old mask
    // returns, or the SIGPIPE would be delivered then.
    sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TResult PipeInetd(const std::vector<std::string>& Args, const std::string& Bytes, TInetdStreams Streams) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  using TOutput = TInetdStreams::TOutput;
  // Every write to /dev/full fails with ENOSPC. For an output that is neither Pipe nor DevFull,
  // full stays -1 and Start closes the stream.
  const int full = Streams.Output == TOutput::DevFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
  const int childOut = Streams.Output == TOutput::Pipe ? out[1] : full;
  const pid_t pid = Start(Args, Streams.InputClosed ? -1 : in[0], childOut, err[1], Streams.AddressSpace);
  // With the parent's read end gone, a child that has no input or has exited makes WriteToChild
  // see EPIPE instead of filling the pipe.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (full >= 0) close(full);
  WriteToChild(in[1], Bytes);
  close(in[1]);
  return Collect(pid, out[0], err[0]);
}

namespace {

struct TScratch {
  std::string Path;
  TScratch() {
    std::string pattern = ::testing::TempDir() + "vennick-fingerd-tests.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a folder in " + ::testing::TempDir() + ": " + std::strerror(errno));
    Path = pattern + "/";
  }
  ~TScratch() {
    std::error_code ec;
    // The error_code form does not report a failed removal by throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  // Made on the first call and shared by the whole process; the folder and its files go at normal
  // exit.
  static const TScratch scratch;
  return scratch.Path;
}

void WriteFile(const std::string& Path, const std::string& Text) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Text;
  // Closing first flushes the buffer, so the check below also catches a failure that appears only
  // then, such as a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + Path + ": " + std::strerror(errno));
}

// The caller owns the returned descriptor; the connection stays open, with nothing sent, until it
// is closed.
int OpenIdle(std::uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(Port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

}  // namespace apps_test
