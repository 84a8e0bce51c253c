// A program built as the tools are, whose exception escapes: with an
// argument one that says what went wrong, without one none at all. Its
// abort leaves no core file behind.
#include <sys/resource.h>

#include <exception>
#include <stdexcept>

int main(int argc, char**) {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (argc > 1) throw std::runtime_error("the answer was lost");
  std::terminate();
}
