// The demo server in the background, and plain peers, on POSIX.
#include "fingerd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/posix_process.h"

namespace apps_test {

namespace {

using testkit::posix_process::Argv;

// What the server wrote, collected as any child's is.
TResult Collect(pid_t Pid, int OutFd, int ErrFd) {
  // The shared helper has a result type of its own; its three fields are copied into the one these
  // tests use.
  const testkit::TProcessResult r = testkit::posix_process::Collect(Pid, OutFd, ErrFd);
  return {r.Status, r.Out, r.Err};
}

// Port and address are stored in network byte order. With port 0, bind lets the system choose a
// free one.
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
    // The half minute starts anew with every piece, so it bounds the silence and not the whole
    // answer. A timeout (0) and an error (-1) both end the loop with what has arrived.
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(Fd, buf, sizeof buf, 0);
    // Zero is an orderly close, a negative value an error such as a reset; in both cases the text
    // read earlier is kept.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace

// Starts the server on a port of the system's choosing and returns only after its first line on
// standard error, so a caller can connect at once.
TFingerd::TFingerd(std::vector<std::string> ExtraArgs) {
  std::vector<std::string> args = {Tool("vennick-fingerd"), "--listen", "127.0.0.1:0"};
  args.insert(args.end(), ExtraArgs.begin(), ExtraArgs.end());
  int err[2];
  // Close-on-exec keeps the pipe's own ends out of the server. The copy that dup2 makes does not
  // inherit the flag and stays open as its standard error.
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv = Argv(args);
  FPid = fork();
  if (FPid == 0) {
    dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stream buffers copied from the test process; 127 is the
    // shell's status for a command that could not be run.
    _exit(127);
  }
  // With the parent's copy open, the read below would never see an end of file if the server died
  // before its banner.
  close(err[1]);
  // Read one byte at a time up to the line feed, so that everything after the banner stays in the
  // pipe for Stop to collect.
  FErr = err[0];
  // The banner names the port it got.
  char c;
  while (read(FErr, &c, 1) == 1 && c != '\n') FBanner += c;
  // If the server failed to start, this line is likely its error message, so it goes into the
  // exception.
  const auto colon = FBanner.find("127.0.0.1:");
  if (colon == std::string::npos) throw std::runtime_error("vennick-fingerd did not start: " + FBanner);
  FPort = static_cast<std::uint16_t>(std::stoi(FBanner.substr(colon + 10)));
}

// Sends the signal and gathers the exit status and the remaining standard error. A second call
// finds FPid at -1 and returns an empty result.
TResult TFingerd::Stop(int Signal) {
  TResult r;
  if (FPid < 0) return r;
  kill(FPid, Signal);
  // The server's standard output is not captured; an empty source takes its place, so Out is
  // empty.
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  r = Collect(FPid, devnull, FErr);
  // Marks the process as gone, so that the destructor does not signal a number the system may have
  // given to another process.
  FPid = -1;
  FErr = -1;
  return r;
}

TFingerd::~TFingerd() {
  // SIGKILL cannot be caught or ignored, so a server that a test left running cannot outlive the
  // object.
  if (FPid >= 0) Stop(SIGKILL);
}

std::string Ask(std::uint16_t Port, const std::string& Bytes, bool HalfClose) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(Port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("connect");
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
  // end the test program.
  send(fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
  // Tells the server that no more input will come, while the answer can still be read. Without it
  // the server has to act on the bytes alone.
  if (HalfClose) shutdown(fd, SHUT_WR);
  std::string answer = ReadUntilClosed(fd);
  close(fd);
  return answer;
}

namespace {

// In and Out may be the same descriptor, as for a socket. Argv is built before the fork, which
// leaves the child only simple system calls to make.
pid_t Start(const std::vector<std::string>& Args, int In, int Out, int Err) {
  std::vector<char*> argv = Argv(Args);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(In, STDIN_FILENO);
    dup2(Out, STDOUT_FILENO);
    dup2(Err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// Runs a program as inetd would, with one connected socket as both its standard input and output,
// while the test holds the other end.
TResult AskInetd(const std::vector<std::string>& Args, const std::string& Bytes, bool HalfClose) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error("listen");
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This can run before accept in the same thread, since the system completes the connection in
  // the listener's queue. getsockname has put the chosen port into the address by now.
  if (connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  const int served = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  int err[2];
  if (served < 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("accept");
  const pid_t pid = Start(Args, served, served, err[1]);
  // The program must hold the only copy of its end, or the client would not see the connection
  // close when the program exits.
  close(served);
  close(err[1]);
  send(client, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
  if (HalfClose) shutdown(client, SHUT_WR);
  const std::string answer = ReadUntilClosed(client);
  close(client);
  // The output travelled over the socket, so an empty file stands in for the pipe and the answer
  // is filled in afterwards.
  TResult r = Collect(pid, open("/dev/null", O_RDONLY | O_CLOEXEC), err[0]);
  r.Out = answer;
  return r;
}

// Like AskInetd but with pipes, so the program's standard input is not a socket and has no peer
// address.
TResult PipeInetd(const std::vector<std::string>& Args, const std::string& Bytes) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = Start(Args, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A query is far smaller than a pipe's buffer: the write does not wait.
  [[maybe_unused]] const auto n = write(in[1], Bytes.data(), Bytes.size());
  // Ends the program's input; it reads the query and then an end of file.
  close(in[1]);
  return Collect(pid, out[0], err[0]);
}

// Connects and sends nothing. The caller owns the descriptor and has to close it.
int OpenIdle(std::uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(Port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

}  // namespace apps_test
