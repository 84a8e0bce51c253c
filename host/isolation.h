// Loading a package runs its code, and a damaged package's code (or the
// system loader reading a damaged file) may crash, or end the process, or
// sit in a debugger. The commands that load packages run in a process of
// their own, so that whatever happens there the host ends with a line that
// says what became of it and a failing status.
#pragma once

#include <functional>
#include <string>

namespace isolation {

// Runs Work in a process of its own, which writes to the same standard
// streams, and returns the status Work returned there. When that process did
// not end by returning from Work (a signal, an exception, an exit of the
// loader's or of the package's), says so on standard error, naming What,
// and returns 1.
int Run(const std::string& What, const std::function<int()>& Work);

}  // namespace isolation
