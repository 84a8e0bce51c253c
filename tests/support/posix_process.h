// The POSIX backend's way of running a child, for the suites whose programs
// exist only there (the demo server, started in the background and stopped
// with a signal).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/backend.h"

namespace testkit::posix_process {

// Args as execve takes them; the strings must outlive the result.
std::vector<char*> Argv(const std::vector<std::string>& Args);

// Reads both descriptors until both are closed (killing the child should it
// not end within a minute), then reaps the child.
TProcessResult Collect(pid_t Pid, int OutFd, int ErrFd);

}  // namespace testkit::posix_process
