// What the suites need from beneath the platform headers, one source per
// backend (posix.cpp, win32.cpp; CMake picks one): the socket layer's own
// handles, a hosts file of the test's own where one can be had, and the test
// machine's own sockets, on which the scripted servers run. (What the suites
// see of the layer's calls is support/seams.h, the same on every backend.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HWND__;

namespace testkit {

// Whether the suites run under Wine, whose departures from the Windows
// documentation some cases cannot pass (win32/wine_probes_test.cpp shows each).
bool UnderWine();

// The number of descriptors this process has open; -1 where they cannot be
// counted.
int OpenDescriptors();

// Whether the memory at Address has been offered large pages (1) or not (0);
// -1 where the system has none or the backend cannot tell.
int LargePagesAdvised(const void* Address);

// Runs Body where the system's resolver answers from Hosts alone, as its
// hosts file, and asks no name server (a child process with a mount namespace
// of its own), and returns the text Body returned there; "SKIP " and the
// reason where no such place can be made. A name that Hosts lacks is then
// unknown at once, with nothing sent beyond the machine.
std::string WithHostsFile(const std::string& Hosts, const std::function<std::string()>& Body);

// Why this backend cannot run Body, or a program (TProcessOptions::Hosts),
// with a resolver of its own; empty when it can.
std::string CannotGiveHostsFile();

// Runs Body in a network namespace of its own (a child process), whose
// loopback is up and whose connection attempts give up after one retry of
// their first packet, some three seconds, instead of two minutes; returns the
// text Body returned, or "SKIP " and the reason where none can be made.
std::string WithPrivateNetwork(const std::function<std::string()>& Body);

// Waits, a bounded while and without dispatching anything, until a message
// Msg for Wnd waits in the calling thread's queue; false when none came.
bool WaitUntilQueued(HWND__* Wnd, std::uint32_t Msg);

// ---------------------------------------------------------------------------
// Programs run as a person runs them, for the suites of the tools.

// Where a child's standard output or error goes.
enum class TSink {
  Pipe,      // collected into the result
  Null,      // the system's null device
  Full,      // a device on which every write fails for want of room
  Closed,    // nowhere: the stream is not open at all
  Terminal,  // a terminal, whose output is collected (standard error only)
};

struct TProcessResult {
  bool Exited = false;  // false when it died (of a signal, of an exception) or was killed
  int Status = -1;      // its exit status, or 128 + the number of the signal it died of
  std::string Out;
  std::string Err;
};

struct TProcessOptions {
  // NAME=VALUE settings on top of the inherited environment. A program runs
  // in the C locale unless one of them names another, so that what it prints
  // does not depend on the locale of whoever runs the tests.
  std::vector<std::string> Env;
  TSink Stdout = TSink::Pipe;
  TSink Stderr = TSink::Pipe;
  // Called with the standard output collected so far each time more of it
  // has arrived through a pipe, while the program runs (on a thread of the
  // kit's own, on Windows): for a test that acts once something is shown.
  std::function<void(const std::string&)> OnOut = {};
  // When set, the program's resolver answers from this hosts file alone, as
  // WithHostsFile's does (only where CannotGiveHostsFile() is empty).
  std::optional<std::string> Hosts = std::nullopt;
};

// Why this backend cannot give a child that sink; empty when it can.
std::string CannotGive(TSink Sink);

// Runs the program (Args[0], a path) to its end, its standard input empty,
// and collects what it wrote. One that has not ended after a minute is
// killed, so that a hang fails the test instead of stalling it. Throws when
// it cannot be started.
TProcessResult RunProcess(const std::vector<std::string>& Args, const TProcessOptions& Options = {});

// The descriptors and threads of this process, as a text that changes when
// one is opened or started; on Windows, where handles cannot be counted, its
// threads, windows and sockets.
std::string ProcessResources();

// Whether the file is mapped into this process: loaded as a module, or
// mapped for its resources only.
bool FileIsMapped(const std::string& Path);

// Where a call to the routine at this address lands: the routine itself, or
// on Windows the one that a module's jump through its import table leads to
// (the address of an imported routine, taken in a module, is that jump's).
const void* CallTarget(const void* Routine);

// Why a program that RunProcess starts cannot be given the locale in which it
// looks up language resource modules through Env (LC_ALL=...); empty when it
// can.
std::string CannotGiveLocale();
// Makes a named pipe at Path; says why not where the system has none among
// its files (Windows keeps its pipes out of the file system), or "" once made.
std::string CannotMakeFifo(const std::string& Path);

// Why a module cannot be loaded from a path longer than MAX_PATH here; empty
// when it can.
std::string CannotLoadFromDeepPaths();

// The locale in which this thread looks up language resource modules, set
// for one scope: "es_ES.UTF-8", "es", "C".
class TLocaleScope {
 public:
  explicit TLocaleScope(const char* Locale);
  ~TLocaleScope();
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;

 private:
  std::uint32_t FSaved = 0;
};

// The machine's own sockets, not those of the layer under test.
namespace raw {

using TSocket = std::intptr_t;
constexpr TSocket NoSocket = -1;

// A listening socket on 127.0.0.1 and a port the system picks (told in
// Port). Throws when none can be made.
TSocket ListenOnLoopback(std::uint16_t& Port, int Backlog);
TSocket Accept(TSocket Listen);
// Starts a connection attempt to 127.0.0.1:Port and waits up to Milliseconds
// for it to be made; Made tells whether it was.
TSocket StartConnect(std::uint16_t Port, int Milliseconds, bool& Made);
// Waits until A or B (which may be NoSocket) is readable: 1 for A, 2 for B,
// 0 when the time ran out (-1 for no limit).
int WaitReadable(TSocket A, TSocket B, int Milliseconds);
// Waits until S can take more bytes: 1 when it can, 2 when Stop became
// readable, 0 when the time ran out, -1 when the connection has failed.
int WaitWritable(TSocket S, TSocket Stop, int Milliseconds);
// As recv and send; a negative count on failure.
long Receive(TSocket S, char* Buffer, std::size_t Length);
long Send(TSocket S, const char* Data, std::size_t Length);
// Sends what S takes without waiting: the count, 0 when it takes nothing
// now, negative on failure.
long SendNow(TSocket S, const char* Data, std::size_t Length);
// The receive buffer of S; set on a listener, that of every connection it
// accepts from the start.
void SetReceiveBuffer(TSocket S, int Bytes);
// Waits, a bounded while, until every byte sent on S has left it, or Stop
// becomes readable: an abortive close throws away what is still queued.
void WaitUntilSent(TSocket S, TSocket Stop);
// No more sending: the peer sees the end of the data.
void ShutdownSend(TSocket S);
// Makes the coming Close abortive (a reset).
void ResetOnClose(TSocket S);
void Close(TSocket S);

}  // namespace raw

}  // namespace testkit
