// A host program of another project, built against an installed vennick with
// nothing but what pkg-config (or the CMake package) says: one query, its
// response on stdout, the component's boxes as lines on stderr.
//   host HOST PORT USER
#include <cstdio>
#include <cstdlib>

#include "vennick/platform/dialogs.h"
#include "vennick/vennick.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: host HOST PORT USER\n");
    return 2;
  }
  SetShowMessageHook([](const AnsiString& Text) { std::fprintf(stderr, "box: %s\n", Text.c_str()); });
  TVennick finger(nullptr);
  finger.SetFingerPort(std::atoi(argv[2]));
  const AnsiString response = finger.DoFinger(argv[1], argv[3]);
  std::fwrite(response.data(), 1, response.size(), stdout);
  return response.empty() ? 1 : 0;
}
