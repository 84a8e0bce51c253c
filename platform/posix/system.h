// The C library's socket headers, with the macros whose names Windows
// Sockets spells differently taken out of the way, then our own header.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posix {
constexpr unsigned long SysFIONREAD = FIONREAD;
}

#undef FIONBIO
#undef FIONREAD
#undef INADDR_ANY
#undef INADDR_NONE
#undef AF_INET
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

#include "platform/winsock.h"
