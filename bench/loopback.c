/* accept4 */
#define _GNU_SOURCE
#include "loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Plain text: one line of printable ASCII, ended CR LF. */
static const char plain[] = "Login: bench    Name: Bench User\r\n";
/* Finger text, as a finger server writes it: fields set apart by tabs, lines
 * ended CR LF. */
static const char finger[] =
    "Login: bench\t\t\t\tName: Bench User\r\n"
    "Directory: /home/bench\t\t\tShell: /bin/sh\r\n"
    "On since Mon Jan  4 05:00 (UTC) on pts/0\t5 minutes idle\r\n"
    "No mail.\r\n"
    "Plan:\r\n"
    "\tTo measure.\r\n";
/* The server's send unit and the client's read unit. */
#define CHUNK (64 * 1024)

/* Fills a block of up to CHUNK bytes with whole copies of text; returns its
 * length. */
static size_t fill_block(char* block, const char* text, size_t length) {
  const size_t size = CHUNK / length * length;
  for (size_t i = 0; i < size; ++i) block[i] = text[i % length];
  return size;
}

static int send_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    /* MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would end the
       process. */
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    length -= (size_t)n;
  }
  return 1;
}

static int write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    length -= (size_t)n;
  }
  return 1;
}

size_t bench_reply_size(const char* query, size_t length) {
  size_t size = 0;
  /* Stops at the first non-digit, so "1024\r\n" gives 1024 and an empty query gives 0. */
  for (size_t i = 0; i < length && query[i] >= '0' && query[i] <= '9'; ++i) size = size * 10 + (size_t)(query[i] - '0');
  return size;
}

int bench_reply_is_finger_text(const char* query, size_t length) {
  size_t i = 0;
  while (i < length && query[i] >= '0' && query[i] <= '9') ++i;
  return i < length && query[i] == 'f';
}

int bench_listen(uint16_t port, uint16_t* bound_port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  /* getsockname overwrites the requested port in a, which is how port 0 becomes the port the
     kernel picked. */
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
    /* close may change errno, and the caller reports the original failure. */
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (bound_port != NULL) *bound_port = ntohs(a.sin_port);
  return fd;
}

void bench_serve_one(int listener) {
  /* One block of whole lines, sent again and again: the text runs on across
   * blocks, and a reply of any size costs the server no more memory. Only the
   * server's one thread comes here. */
  static char plain_block[CHUNK], finger_block[CHUNK];
  static size_t plain_size, finger_size;
  if (plain_size == 0) {
    plain_size = fill_block(plain_block, plain, sizeof plain - 1);
    finger_size = fill_block(finger_block, finger, sizeof finger - 1);
  }

  const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
  if (fd < 0) return;
  char query[512];
  size_t got = 0;
  while (got < sizeof query && memchr(query, '\n', got) == NULL) {
    const ssize_t n = recv(fd, query + got, sizeof query - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  size_t left = bench_reply_size(query, got);
  const int is_finger = bench_reply_is_finger_text(query, got);
  const char* block = is_finger ? finger_block : plain_block;
  const size_t block_size = is_finger ? finger_size : plain_size;
  while (left > 0) {
    const size_t n = left < block_size ? left : block_size;
    if (!send_all(fd, block, n)) break;
    left -= n;
  }
  /* A graceful close: the client sees the end of the reply, not a reset. */
  shutdown(fd, SHUT_WR);
  char sink[512];
  while (recv(fd, sink, sizeof sink, 0) > 0) {
  }
  close(fd);
}

long long bench_raw_fetch(const char* address, uint16_t port, const char* query, int out_fd) {
  static char buffer[CHUNK];
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const size_t length = strlen(query);
  /* Stays -1 until the whole query is sent; a later read or write failure returns the count so
     far. */
  long long total = -1;
  if (length + 2 <= sizeof buffer) {
    memcpy(buffer, query, length);
    memcpy(buffer + length, "\r\n", 2);
    if (send_all(fd, buffer, length + 2)) total = 0;
  }
  while (total >= 0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
    if (out_fd >= 0 && !write_all(out_fd, buffer, (size_t)n)) break;
  }
  close(fd);
  return total;
}
