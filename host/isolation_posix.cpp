#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "isolation.h"
#include "terminal_text.h"

namespace isolation {

namespace {

// The pipe's ends above the standard streams' numbers: with a standard
// stream closed, an end would take its number and receive what is written
// to that stream.
bool AboveStandardStreams(int& Fd) {
  if (Fd > 2) return true;
  const int Moved = ::fcntl(Fd, F_DUPFD_CLOEXEC, 3);
  ::close(Fd);
  Fd = Moved;
  return Moved >= 0;
}

}  // namespace

int Run(const std::string& What, const std::function<int()>& Work) {
  const std::string Shown = vennick_cli::TerminalSafe(What);
  // The process says through this pipe that Work returned, with its status:
  // an exit that the package's code or the loader makes says nothing.
  int Done[2];
  if (::pipe2(Done, O_CLOEXEC) != 0 || !AboveStandardStreams(Done[0]) || !AboveStandardStreams(Done[1])) {
    std::cerr << "vennick-host: " << Shown << ": cannot make a pipe: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t Host = ::getpid();
  const pid_t Child = ::fork();
  if (Child < 0) {
    std::cerr << "vennick-host: " << Shown << ": cannot start a process: " << std::strerror(errno) << "\n";
    ::close(Done[0]);
    ::close(Done[1]);
    return 1;
  }
  if (Child == 0) {
    // The process goes when the host goes, however the host ends: it is the
    // host's work, and what holds the host's output open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Host) ::_exit(1);
    ::close(Done[0]);
    const int Status = Work();
    std::cout.flush();
    const unsigned char Said = static_cast<unsigned char>(Status);
    while (::write(Done[1], &Said, 1) < 0 && errno == EINTR) {
    }
    // As a program ends: exit handlers, and whatever a package left loaded
    // is unloaded.
    std::exit(Status);
  }
  ::close(Done[1]);
  unsigned char Said = 0;
  ssize_t Got = 0;
  do Got = ::read(Done[0], &Said, 1);
  while (Got < 0 && errno == EINTR);
  ::close(Done[0]);
  int Ended = 0;
  while (::waitpid(Child, &Ended, 0) < 0)
    if (errno != EINTR) {
      std::cerr << "vennick-host: " << Shown << ": cannot wait for its process: " << std::strerror(errno) << "\n";
      return 1;
    }
  if (WIFSIGNALED(Ended)) {
    const int Signal = WTERMSIG(Ended);
    std::cerr << "vennick-host: " << Shown << ": the package crashed the process that loaded it (signal " << Signal
              << ": " << ::strsignal(Signal) << ")\n";
    return 1;
  }
  const int Status = WIFEXITED(Ended) ? WEXITSTATUS(Ended) : 1;
  if (Got != 1) {
    std::cerr << "vennick-host: " << Shown << ": the package ended the process that loaded it (exit status " << Status
              << ")\n";
    return 1;
  }
  return Status;
}

}  // namespace isolation
