/* vennick-bench-server [PORT]: answers every query "N" on 127.0.0.1:PORT
 * with N bytes of plain text lines, and "Nf" with N bytes of finger text, one
 * connection after another, until it is killed.
 * Prints the port it listens on (PORT 0 or none: any free one) once it does. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loopback.h"

int main(int argc, char** argv) {
  long port = 0;
  if (argc > 2 || (argc == 2 && ((port = strtol(argv[1], NULL, 10)) < 0 || port > 65535))) {
    fprintf(stderr, "usage: vennick-bench-server [PORT]\n");
    return 2;
  }
  uint16_t bound = 0;
  const int listener = bench_listen((uint16_t)port, &bound);
  if (listener < 0) {
    fprintf(stderr, "vennick-bench-server: cannot listen on 127.0.0.1:%ld: %s\n", port, strerror(errno));
    return 1;
  }
  printf("%u\n", (unsigned)bound);
  fflush(stdout);
  for (;;) bench_serve_one(listener);
}
