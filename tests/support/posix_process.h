// The POSIX backend's way of running a child, for the suites whose programs
// exist only there (the demo server, started in the background and stopped
// with a signal).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/backend.h"

namespace testkit::posix_process {

// Args as execve takes them; the strings must outlive the result.
std::vector<char*> Argv(const std::vector<std::string>& Args);

// Reads both descriptors until both are closed (killing the child should it
// not end within a minute), then reaps the child. OnOut, when set, is called
// with the output so far each time more has been read.
TProcessResult Collect(pid_t Pid, int OutFd, int ErrFd, const std::function<void(const std::string&)>& OnOut = {});

// Runs Body in a child process of its own (made with fork, so that Body may
// change what the whole process sees: its namespaces, its mounts) and returns
// the text that Body returned there; empty when the child died before it ended.
std::string InChildProcess(const std::function<std::string()>& Body);

// The bytes that a client's connection to 127.0.0.1:Port holds unread (its
// receive queue, from the kernel's table of TCP sockets); -1 while there is
// no such connection. 0 once the client has read all that was sent.
long UnreadFrom(std::uint16_t Port);

// Until a connection to Port exists and holds nothing unread: false after
// ten seconds.
bool AwaitAllRead(std::uint16_t Port);

}  // namespace testkit::posix_process
