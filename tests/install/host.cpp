// A host program of another project, built against an installed vennick with
// nothing but what pkg-config says: one query, its response on stdout.
//   host HOST PORT USER
#include <cstdio>
#include <cstdlib>

#include "vennick/vennick.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: host HOST PORT USER\n");
    return 2;
  }
  TVennick finger(nullptr);
  finger.SetFingerPort(std::atoi(argv[2]));
  const AnsiString response = finger.DoFinger(argv[1], argv[3]);
  std::fwrite(response.data(), 1, response.size(), stdout);
  return response.empty() ? 1 : 0;
}
