// A scripted finger server on loopback. A test gives it the steps of each
// connection (expect the query line, send bytes, pause, send more, close,
// reset, never answer) and reads back the exact bytes it received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/backend.h"

namespace testkit {

struct TStep {
  enum Kind { ExpectLine, Send, Pause, Close, Reset, Hang, Stream, Await } What;
  std::string Data;
  int Milliseconds = 0;
};

namespace step {
// Reads until a line feed has arrived (or the client has closed).
inline TStep ExpectLine() { return {TStep::ExpectLine, {}, 0}; }
inline TStep Send(std::string Bytes) { return {TStep::Send, std::move(Bytes), 0}; }
inline TStep Pause(int Milliseconds) { return {TStep::Pause, {}, Milliseconds}; }
// A graceful close: FIN, then whatever the client still sends is read and kept.
inline TStep Close() { return {TStep::Close, {}, 0}; }
// An abortive close (RST), once every byte sent so far has left: bytes still
// in the server's own send queue would be thrown away with it.
inline TStep Reset() { return {TStep::Reset, {}, 0}; }
// Sends a repeating pattern ('a' to 'z') as fast as the client takes it, until
// the client goes away or the server is destroyed.
inline TStep Stream() { return {TStep::Stream, {}, 0}; }
// Waits, silent, until the test calls Release (or the server is destroyed):
// the next step then comes when the test says, not after a guessed time.
inline TStep Await() { return {TStep::Await, {}, 0}; }
// Keeps the connection open and silent until the server is destroyed.
inline TStep Hang() { return {TStep::Hang, {}, 0}; }
}  // namespace step

class TScriptedServer {
 public:
  // Serves every connection with the same steps; a script that does not end
  // in Close, Reset or Hang is closed gracefully after its last step.
  // ReceiveBuffer, when not 0, is the receive buffer of each connection, small
  // enough to make a client that sends a lot wait for room.
  explicit TScriptedServer(std::vector<TStep> Steps, int ReceiveBuffer = 0);
  ~TScriptedServer();
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;

  std::uint16_t Port() const { return FPort; }
  // The bytes received on connection Index, once that connection has ended
  // (waits up to five seconds for it; returns what there is then).
  std::string Received(std::size_t Index = 0);
  std::size_t Connections();
  // Waits (five seconds at most) until connection Index has closed its
  // sending side, gracefully or with a reset; false when it has not. On
  // loopback its FIN has then reached the client's socket.
  bool WaitUntilClosed(std::size_t Index = 0);
  // Waits (ten seconds at most) until connection Index has done the first Steps steps of its script
  // (sent what they send: on loopback it has reached the client's socket);
  // false when it has not.
  bool WaitUntilStepsDone(std::size_t Steps, std::size_t Index = 0);
  // Ends every Stream step now and from now on; the connection then closes.
  void EndStreams() { FEndStreams = true; }
  // Lets every Await step go on, now and from now on.
  void Release() { FReleased = true; }

 private:
  void Serve();
  void RunScript(raw::TSocket Fd, std::size_t Index);

  std::vector<TStep> FSteps;
  std::atomic<bool> FEndStreams{false};
  std::atomic<bool> FReleased{false};
  raw::TSocket FListen = raw::NoSocket;
  raw::TSocket FStop = raw::NoSocket;        // readable once the server stops: ends every wait
  raw::TSocket FStopSender = raw::NoSocket;  // its other end
  std::uint16_t FPort = 0;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FReceived;
  std::vector<bool> FDone;
  std::vector<bool> FClosed;
  std::vector<std::size_t> FStepsDone;
  std::vector<std::thread> FWorkers;
  std::thread FAcceptor;
};

// A loopback port on which nothing listens (a connection is refused).
std::uint16_t UnusedPort();

// A loopback listener whose accept queue is full: a further connection attempt
// gets no answer at all, so it stays under way until it is given up.
class THangingListener {
 public:
  THangingListener();
  ~THangingListener();
  THangingListener(const THangingListener&) = delete;
  THangingListener& operator=(const THangingListener&) = delete;
  std::uint16_t Port = 0;

 private:
  raw::TSocket FListen = raw::NoSocket;
  std::vector<raw::TSocket> FFillers;
};

}  // namespace testkit
