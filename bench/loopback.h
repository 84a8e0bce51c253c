/* The yardsticks that the component and the client are measured against: a
 * plain blocking loopback server and a plain blocking client, in C, so that
 * what they cost is what the kernel and a C program's start cost. Plain types
 * only here: the component's headers declare Windows Sockets names that the C
 * library's socket headers would clash with. */
#ifndef VENNICK_BENCH_LOOPBACK_H
#define VENNICK_BENCH_LOOPBACK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A reply is this many bytes of text lines; the query line names the number
 * ("1024" asks for 1024 bytes), so that one server serves every size and
 * finger(1) can ask for one as if it were a user name. The lines are plain
 * (printable ASCII, CR LF), or finger text (with tabs) when an "f" follows
 * the number ("1024f"). */
size_t bench_reply_size(const char* query, size_t length);
int bench_reply_is_finger_text(const char* query, size_t length);

/* A listening socket on 127.0.0.1:port (0: any free port); -1 on failure,
 * with errno set. bound_port, when not null, receives the port it listens on. */
int bench_listen(uint16_t port, uint16_t* bound_port);

/* Accepts one connection on listener, reads its query line, sends the reply
 * it names and closes gracefully. */
void bench_serve_one(int listener);

/* One whole query the raw way: connect to address:port (dotted IPv4), send
 * query and CR LF, read 64 KB at a time until the server closes. What is read
 * goes to out_fd unless it is -1. Returns the number of bytes read, or -1 when
 * the query could not be sent. */
long long bench_raw_fetch(const char* address, uint16_t port, const char* query, int out_fd);

#ifdef __cplusplus
}
#endif

#endif
