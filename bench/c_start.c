/* vennick-c-start: a C program's start and nothing more, the yardstick of
 * `vennick --version`. */
#include <stdio.h>

int main(void) {
  puts("vennick-c-start 1.0.0");
  return 0;
}
