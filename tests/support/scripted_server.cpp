/*
 * Plays a scripted TCP server on the loopback for tests, and provides a port that refuses
 * connections and a listener that leaves them hanging. An acceptor thread numbers the connections
 * in order of arrival and starts a worker for each, which walks through the shared steps. Workers
 * record bytes and progress in vectors indexed by connection, under FLock, and signal FChanged, on
 * which the test's waiting calls sleep. The destructor sends one byte over a private connection
 * that the threads watch, joins them, and only then closes the shared sockets.
 */
#include "support/scripted_server.h"

#include <chrono>
#include <stdexcept>

#include "support/backend.h"

namespace testkit {

using namespace raw;

namespace {

// Waits for Fd to be readable; false when the server is stopping or the time ran out.
bool Readable(TSocket Fd, TSocket Stop, int Milliseconds) { return WaitReadable(Fd, Stop, Milliseconds) == 1; }

}  // namespace

std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  // The kernel picks a free port for a listener that is closed again at once, so nothing answers
  // there afterwards.
  Close(ListenOnLoopback(port, 1));
  return port;
}

THangingListener::THangingListener() {
  FListen = ListenOnLoopback(Port, 0);
  // A backlog of 0 still takes one connection; fill it until an attempt hangs.
  for (int i = 0; i < 16; ++i) {
    bool made = false;
    // An attempt not settled within 200 ms means that the queue is full. The fillers stay open
    // until the destructor, since closing them could make room again.
    FFillers.push_back(StartConnect(Port, 200, made));
    if (!made) return;
  }
}

THangingListener::~THangingListener() {
  for (TSocket fd : FFillers) Close(fd);
  Close(FListen);
}

// The stop signal is a loopback connection: once a byte is sent on one end,
// the other end stays readable, so that every wait of the server that
// watches it ends, on any thread, now and later.
TScriptedServer::TScriptedServer(std::vector<TStep> Steps, int ReceiveBuffer) : FSteps(std::move(Steps)) {
  FListen = ListenOnLoopback(FPort, 64);
  // Set on the listener, because accepted sockets inherit the size from it.
  if (ReceiveBuffer > 0) SetReceiveBuffer(FListen, ReceiveBuffer);
  std::uint16_t stopPort = 0;
  const TSocket stopListen = ListenOnLoopback(stopPort, 1);
  bool made = false;
  // The kernel completes the connection from the listener's backlog before Accept is called, so
  // one thread can do both ends in turn.
  FStopSender = StartConnect(stopPort, 5000, made);
  FStop = made && Readable(stopListen, NoSocket, 5000) ? Accept(stopListen) : NoSocket;
  Close(stopListen);
  // A constructor that throws gets no destructor call, so the sockets are closed here.
  if (FStop == NoSocket) {
    Close(FStopSender);
    Close(FListen);
    throw std::runtime_error("stop connection");
  }
  // Started last, since Serve uses the sockets set up above.
  FAcceptor = std::thread([this] { Serve(); });
}

TScriptedServer::~TScriptedServer() {
  raw::Send(FStopSender, "x", 1);
  // The acceptor is joined first: it alone adds to FWorkers, so the list is final when the loop
  // goes through it.
  FAcceptor.join();
  for (auto& t : FWorkers) t.join();
  Close(FListen);
  Close(FStop);
  Close(FStopSender);
}

void TScriptedServer::Serve() {
  for (;;) {
    if (!Readable(FListen, FStop, -1)) return;
    TSocket fd = Accept(FListen);
    if (fd == NoSocket) continue;
    std::size_t index;
    {
      // The four vectors grow together under the lock, so an index valid in one is valid in all.
      std::lock_guard guard(FLock);
      index = FReceived.size();
      FReceived.emplace_back();
      FDone.push_back(false);
      FClosed.push_back(false);
      FStepsDone.push_back(0);
    }
    FWorkers.emplace_back([this, fd, index] { RunScript(fd, index); });
  }
}

void TScriptedServer::RunScript(TSocket Fd, std::size_t Index) {
  auto keep = [&](const char* data, std::size_t n) {
    // Needed even though each worker has its own entry: a new connection can move the whole vector
    // while this one appends.
    std::lock_guard guard(FLock);
    FReceived[Index].append(data, n);
  };
  auto closed = [&] {
    std::lock_guard guard(FLock);
    FClosed[Index] = true;
    FChanged.notify_all();
  };
  // Positive when bytes were read and kept, 0 when the client has closed, -1 on time-out, stop or
  // error.
  auto readSome = [&](int Milliseconds) -> long {
    if (!Readable(Fd, FStop, Milliseconds)) return -1;
    char buf[65536];
    long n = Receive(Fd, buf, sizeof buf);
    if (n > 0) keep(buf, static_cast<std::size_t>(n));
    return n;
  };
  // Set by the steps that settle the end of the connection themselves, which skips the graceful
  // close below.
  bool ended = false;
  std::size_t looked = 0;  // bytes already searched for the line feed
  for (const TStep& s : FSteps) {
    if (s.What == TStep::ExpectLine) {
      for (;;) {
        {
          std::lock_guard guard(FLock);
          const std::string& got = FReceived[Index];
          if (got.find('\n', looked) != std::string::npos) break;
          // After "ab" the next search starts at 2, so earlier bytes are not searched again.
          looked = got.size();
        }
        if (readSome(10000) <= 0) break;
      }
    } else if (s.What == TStep::Stream) {
      std::string pattern(65536, '\0');
      for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
      std::size_t at = 0;  // where in the pattern the stream stands
      while (!FEndStreams) {
        // The short wait lets EndStreams be noticed even while the client reads nothing.
        const int ready = WaitWritable(Fd, FStop, 100);
        if (ready < 0 || ready == 2) break;
        if (ready == 0) continue;
        const long n = SendNow(Fd, pattern.data() + at, pattern.size() - at);
        if (n < 0) break;
        // Keeps the alphabet unbroken: 65536 bytes sent from 0 end in 'p', and 65536 % 26 = 16
        // goes on with 'q'.
        at = (at + static_cast<std::size_t>(n)) % 26;
      }
      ended = true;
      break;
    } else if (s.What == TStep::Send) {
      std::size_t sent = 0;
      while (sent < s.Data.size()) {
        long n = raw::Send(Fd, s.Data.data() + sent, s.Data.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    } else if (s.What == TStep::Pause) {
      // Sleeps by watching the stop socket, so destroying the server cuts the pause short.
      WaitReadable(FStop, NoSocket, s.Milliseconds);
    } else if (s.What == TStep::Await) {
      while (!FReleased)
        if (WaitReadable(FStop, NoSocket, 1) != 0) break;
    } else if (s.What == TStep::Reset) {
      WaitUntilSent(Fd, FStop);
      ResetOnClose(Fd);
      Close(Fd);
      // Keeps the end of the method from closing the number again, which another thread may have
      // been given by then.
      Fd = NoSocket;
      closed();
      ended = true;
      break;
    } else if (s.What == TStep::Hang) {
      while (readSome(-1) > 0) {
      }
      ended = true;
      break;
    } else if (s.What == TStep::Close) {
      break;
    }
    // Reached only by steps that let the script go on; Stream, Reset, Hang and Close leave the
    // loop before it and are not counted.
    std::lock_guard guard(FLock);
    ++FStepsDone[Index];
    FChanged.notify_all();
  }
  if (!ended) {
    // Graceful: FIN first, then keep reading what the client still sends, so
    // that unread bytes never turn the close into a reset.
    ShutdownSend(Fd);
    closed();
    while (readSome(3000) > 0) {
    }
  }
  if (Fd != NoSocket) Close(Fd);
  std::lock_guard guard(FLock);
  FDone[Index] = true;
  FChanged.notify_all();
}

std::string TScriptedServer::Received(std::size_t Index) {
  std::unique_lock guard(FLock);
  // The index is checked first, since the connection may not have arrived yet. If it never does,
  // the result is empty.
  FChanged.wait_for(guard, std::chrono::seconds(5), [&] { return Index < FDone.size() && FDone[Index]; });
  return Index < FReceived.size() ? FReceived[Index] : std::string();
}

bool TScriptedServer::WaitUntilClosed(std::size_t Index) {
  std::unique_lock guard(FLock);
  return FChanged.wait_for(guard, std::chrono::seconds(5), [&] { return Index < FClosed.size() && FClosed[Index]; });
}

bool TScriptedServer::WaitUntilStepsDone(std::size_t Steps, std::size_t Index) {
  std::unique_lock guard(FLock);
  return FChanged.wait_for(guard, std::chrono::seconds(10),
                           [&] { return Index < FStepsDone.size() && FStepsDone[Index] >= Steps; });
}

std::size_t TScriptedServer::Connections() {
  std::lock_guard guard(FLock);
  return FReceived.size();
}

}  // namespace testkit
