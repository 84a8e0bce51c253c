// What a program with the C++ runtime linked in does when an exception
// escapes: says so on standard error, with the exception's own words where it
// has any, and aborts. It takes the place of the runtime's verbose handler,
// which names the exception's type and brings in the runtime's demangler for
// that: a sixth of the client's code, and its relocations to apply at every
// start. The runtime's handler is a variable of its own in its archive, so a
// program that defines it links without that part; a runtime that defined it
// elsewhere would make the link fail, not change what a start costs unseen.
// Only the builds that link the runtime statically take this file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void Say(const char* Text) {
  for (std::size_t left = std::strlen(Text); left > 0;) {
    const ssize_t n = write(STDERR_FILENO, Text, left);
    if (n <= 0) return;
    Text += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void Terminate() {
  if (const std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      Say("terminate called after throwing an exception\n  what():  ");
      Say(e.what());
      Say("\n");
    } catch (...) {
      Say("terminate called after throwing an exception\n");
    }
  } else {
    Say("terminate called without an active exception\n");
  }
  std::abort();
}

}  // namespace

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = Terminate;
}
