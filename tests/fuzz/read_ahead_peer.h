// The peer of the read-ahead target, on the system's own sockets: a source of
// its own, since the system's socket header and the layer's cannot meet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peer {

// A listening socket on loopback, made once; its port.
std::uint16_t ListeningPort();
// The next connection made to it, -1 when there is none: one that holds
// little (a small receive buffer), so that the layer's sends soon meet a
// full connection.
int Accept();
// Sends what the socket takes now of the bytes; how many it took.
std::size_t SendNow(int Fd, const char* Bytes, std::size_t Count);
// Receives what has arrived, up to Count bytes, waiting up to Milliseconds
// for the first of them; how many (0 at the end, for a failure or in time).
std::size_t ReceiveNow(int Fd, char* Bytes, std::size_t Count, int Milliseconds);
void Shutdown(int Fd);  // a graceful close: FIN, the socket stays
void Reset(int Fd);     // an abortive close: RST
void Pause();           // a millisecond

}  // namespace peer
