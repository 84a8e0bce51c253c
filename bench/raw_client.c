/* vennick-raw-client [-p PORT] QUERY@ADDRESS: one query the plain blocking
 * way, the reply written to standard output as it is read. The whole-process
 * yardstick of `vennick --raw`: the same work with nothing else around it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "loopback.h"

int main(int argc, char** argv) {
  long port = 79;
  int arg = 1;
  if (argc == 4 && strcmp(argv[1], "-p") == 0) {
    port = strtol(argv[2], NULL, 10);
    arg = 3;
  }
  char* at = arg == argc - 1 ? strrchr(argv[arg], '@') : NULL;
  if (at == NULL || port < 1 || port > 65535) {
    fprintf(stderr, "usage: vennick-raw-client [-p PORT] QUERY@ADDRESS\n");
    return 2;
  }
  *at = '\0';
  if (bench_raw_fetch(at + 1, (uint16_t)port, argv[arg], STDOUT_FILENO) < 0) {
    fprintf(stderr, "vennick-raw-client: no connection to %s:%ld\n", at + 1, port);
    return 1;
  }
  return 0;
}
