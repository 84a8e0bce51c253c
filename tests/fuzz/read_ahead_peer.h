// The peer of the read-ahead target, on the system's own sockets: a source of
// its own, since the system's socket header and the layer's cannot meet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peer {

// A listening socket on loopback, made once; its port.
std::uint16_t ListeningPort();
// The next connection made to it; -1 when there is none.
int Accept();
// Sends what the socket takes now of the bytes; how many it took.
std::size_t SendNow(int Fd, const char* Bytes, std::size_t Count);
void Shutdown(int Fd);  // a graceful close: FIN, the socket stays
void Reset(int Fd);     // an abortive close: RST
void Close(int Fd);
void Pause();  // a millisecond

}  // namespace peer
