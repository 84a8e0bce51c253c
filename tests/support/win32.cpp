// The suites' view beneath the platform headers, on the Windows backend. The
// machine's own sockets here are Winsock 2's (ws2_32), beside the wsock32
// that the layer under test uses.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>
// After windows.h, which they build on.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/backend.h"

namespace testkit {

// Wine's ntdll has an export of its own that tells its version.
std::string CannotMakeFifo(const std::string&) { return "Windows keeps its pipes out of the file system"; }

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine does not count a process's handles (GetProcessHandleCount gives 0).
int OpenDescriptors() { return -1; }

int LargePagesAdvised(const void*) { return -1; }

// The resolver reads the system's own hosts file; a process cannot be given
// one of its own here.
std::string WithHostsFile(const std::string&, const std::function<std::string()>&) {
  return "SKIP " + CannotGiveHostsFile();
}

std::string CannotGiveHostsFile() {
  return "a resolver of the test's own needs a private mount namespace, which only Linux gives (under Wine, "
         "wsock32 asks the machine's resolver, and so its name server)";
}

std::string WithPrivateNetwork(const std::function<std::string()>&) {
  return "SKIP a network of the test's own needs a private network namespace, which only Linux gives";
}

bool WaitUntilQueued(HWND Wnd, std::uint32_t Msg) {
  const ULONGLONG end = GetTickCount64() + 5000;
  MSG m;
  while (!PeekMessageA(&m, Wnd, Msg, Msg, PM_NOREMOVE)) {
    if (GetTickCount64() > end) return false;
    Sleep(1);
  }
  return true;
}

namespace {

constexpr DWORD WatchdogMilliseconds = 60000;

// The command line that the C runtime of the child splits back into Args.
std::string CommandLine(const std::vector<std::string>& Args) {
  std::string line;
  for (const std::string& a : Args) {
    if (!line.empty()) line += ' ';
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += a;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are taken literally unless they come before a quote.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

bool SameName(const std::string& Entry, const std::string& Name) {
  if (Entry.size() < Name.size()) return false;
  for (std::size_t i = 0; i < Name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(Entry[i])) != std::toupper(static_cast<unsigned char>(Name[i])))
      return false;
  return true;
}

// The inherited environment with the locale's settings replaced, then the
// settings given, as a block for CreateProcess (sorted by name, as the system
// keeps it).
std::string EnvironmentBlock(const std::vector<std::string>& Settings) {
  std::vector<std::string> env;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) {
      const std::string entry = e;
      if (SameName(entry, "LC_") || SameName(entry, "LANG=") || SameName(entry, "LANGUAGE=")) continue;
      env.push_back(entry);
    }
    FreeEnvironmentStringsA(block);
  }
  env.emplace_back("LC_ALL=C");
  for (const std::string& s : Settings) {
    const std::string name = s.substr(0, s.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return SameName(e, name); });
    env.push_back(s);
  }
  std::sort(env.begin(), env.end(),
            [](const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) < 0; });
  std::string block;
  for (const std::string& e : env) block += e + '\0';
  return block + '\0';
}

// Under Wine, the Unix file that Wine's drives lead to.
HANDLE OpenUnixDevice(const char* Path) {
  using TDosName = WCHAR* (*)(const char*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto dosName = reinterpret_cast<TDosName>(
      reinterpret_cast<void*>(kernel != nullptr ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr));
  WCHAR* name = dosName != nullptr ? dosName(Path) : nullptr;
  if (name == nullptr) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE h =
      CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HeapFree(GetProcessHeap(), 0, name);
  return h;
}

HANDLE OpenNull(DWORD Access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA("NUL", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// A pipe whose writing end the child inherits; the reading end is drained
// into Sink on a thread of its own until the child's end closes.
struct TDrain {
  HANDLE Read = nullptr;
  HANDLE Write = nullptr;
  std::thread Reader;

  void Open() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&Read, &Write, &inherit, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
  }
  void Start(std::string& Sink, const std::function<void(const std::string&)>& OnMore = {}) {
    CloseHandle(Write);
    Write = nullptr;
    Reader = std::thread([this, &Sink, OnMore] {
      char buf[4096];
      DWORD got = 0;
      while (ReadFile(Read, buf, sizeof buf, &got, nullptr) && got > 0) {
        Sink.append(buf, got);
        if (OnMore) OnMore(Sink);
      }
    });
  }
  ~TDrain() {
    if (Reader.joinable()) Reader.join();
    if (Write != nullptr) CloseHandle(Write);
    if (Read != nullptr) CloseHandle(Read);
  }
};

}  // namespace

std::string CannotGive(TSink Sink) {
  if (Sink == TSink::Terminal)
    return "a console does not hand back what was written to it (a BEL sounds and is gone), so no test can read it";
  if (Sink == TSink::Full && !UnderWine()) return "Windows has no device on which every write fails for want of room";
  return {};
}

TProcessResult RunProcess(const std::vector<std::string>& Args, const TProcessOptions& Options) {
  if (Options.Hosts) throw std::logic_error(CannotGiveHostsFile());
  for (TSink s : {Options.Stdout, Options.Stderr})
    if (!CannotGive(s).empty()) throw std::logic_error(CannotGive(s));
  TProcessResult r;
  TDrain out, err;
  out.Open();
  err.Open();
  auto handleFor = [&](TSink Sink, TDrain& Pipe) -> HANDLE {
    switch (Sink) {
      case TSink::Pipe:
        return Pipe.Write;
      case TSink::Null:
        return OpenNull(GENERIC_WRITE);
      case TSink::Full:
        return OpenUnixDevice("/dev/full");
      case TSink::Closed:
      case TSink::Terminal:
        break;
    }
    return nullptr;
  };
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = OpenNull(GENERIC_READ);
  start.hStdOutput = handleFor(Options.Stdout, out);
  start.hStdError = handleFor(Options.Stderr, err);
  std::string line = CommandLine(Args);
  std::string env = EnvironmentBlock(Options.Env);
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(Args.at(0).c_str(), line.data(), nullptr, nullptr, TRUE, 0, env.data(), nullptr, &start, &child);
  for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
    if (h != nullptr && h != INVALID_HANDLE_VALUE && h != out.Write && h != err.Write) CloseHandle(h);
  out.Start(r.Out, Options.OnOut);
  err.Start(r.Err);
  if (!started) throw std::runtime_error("cannot start " + Args.at(0));
  bool killed = false;
  if (WaitForSingleObject(child.hProcess, WatchdogMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 137);
    WaitForSingleObject(child.hProcess, INFINITE);
    killed = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  out.Reader.join();
  err.Reader.join();
  // An exit code of the system's exception numbers (0xC0000005, ...) is a
  // crash.
  r.Exited = !killed && code < 0xC0000000u;
  r.Status = static_cast<int>(code);
  return r;
}

namespace {

// This process's windows: the top-level ones and the message-only ones,
// where a hidden window of the class library lives.
int ProcessWindows() {
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  auto ours = [&](HWND Wnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(Wnd, &pid);
    return pid == self;
  };
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
       w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr))
    n += ours(w);
  for (HWND w = FindWindowExA(nullptr, nullptr, nullptr, nullptr); w != nullptr;
       w = FindWindowExA(nullptr, w, nullptr, nullptr))
    n += ours(w);
  return n;
}

// The process's handles cannot be counted here (Wine's GetProcessHandleCount
// gives 0), but a socket answers a socket option where any other handle
// does not: ask each of the low handle values, where a new one is made.
int ProcessSockets() {
  int n = 0;
  for (std::uintptr_t h = 4; h < 16384; h += 4) {
    int type = 0;
    int len = sizeof type;
    if (getsockopt(static_cast<SOCKET>(h), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0) ++n;
  }
  return n;
}

}  // namespace

std::string ProcessResources() {
  int threads = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Thread32First(snapshot, &e); more; more = Thread32Next(snapshot, &e))
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
  CloseHandle(snapshot);
  return "threads: " + std::to_string(threads) + ", windows: " + std::to_string(ProcessWindows()) +
         ", sockets: " + std::to_string(ProcessSockets());
}

// A jump through the import table: FF 25 and the address of the table's slot.
const void* CallTarget(const void* Routine) {
  const auto* code = static_cast<const unsigned char*>(Routine);
  if (code == nullptr || code[0] != 0xFF || code[1] != 0x25) return Routine;
  void* const* slot = nullptr;
  std::memcpy(&slot, code + 2, sizeof slot);
  return *slot;
}

std::string CannotGiveLocale() {
  return "a Windows program takes its locale from the user's settings, which cannot be changed for one program "
         "that a test starts (under Wine, from the Unix locale that the Wine session began in)";
}

std::string CannotLoadFromDeepPaths() {
  return "Windows loads no module from a path longer than MAX_PATH (\"File name is too long\") in a program that "
         "does not declare itself aware of long paths";
}

// Each mapped view of the address space names its file (in the system's
// device form, whose tail is the path without its drive).
bool FileIsMapped(const std::string& Path) {
  constexpr DWORD Longest = 32768;
  std::vector<wchar_t> full(Longest), name(Longest);
  const std::wstring wide(Path.begin(), Path.end());
  const DWORD length = GetFullPathNameW(wide.c_str(), Longest, full.data(), nullptr);
  if (length == 0 || length >= Longest) return false;
  std::wstring tail(full.data() + (length > 2 && full[1] == L':' ? 2 : 0), full.data() + length);
  std::replace(tail.begin(), tail.end(), L'/', L'\\');
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State != MEM_COMMIT || (region.Type != MEM_MAPPED && region.Type != MEM_IMAGE)) continue;
    const DWORD n = GetMappedFileNameW(GetCurrentProcess(), region.BaseAddress, name.data(), Longest);
    if (n >= tail.size() && _wcsicmp(name.data() + (n - tail.size()), tail.c_str()) == 0) return true;
  }
  return false;
}

// LoadResourceModule goes by the thread's locale, which starts as the user's.
TLocaleScope::TLocaleScope(const char* Locale) : FSaved(GetThreadLocale()) {
  std::string name = Locale;
  name = name.substr(0, name.find('.'));
  std::replace(name.begin(), name.end(), '_', '-');
  std::wstring wide(name.begin(), name.end());
  const LCID id = name == "C" ? LOCALE_INVARIANT : LocaleNameToLCID(wide.c_str(), 0);
  SetThreadLocale(id != 0 ? id : LOCALE_INVARIANT);
}

TLocaleScope::~TLocaleScope() { SetThreadLocale(FSaved); }

namespace raw {

namespace {
SOCKET Sock(TSocket S) { return static_cast<SOCKET>(S); }

// A process has one Windows Sockets, whose count of starts the layer under
// test shares: a test that shuts the layer down completely shuts these
// sockets down too. So each socket made here starts it once more, and the
// count is never given back before the process ends.
void Start() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
}

// A socket handle is inherited by the programs that a test starts, as any
// handle is: a connection would then stay open until they end.
void NotInherited(SOCKET S) { SetHandleInformation(reinterpret_cast<HANDLE>(S), HANDLE_FLAG_INHERIT, 0); }

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  return a;
}
}  // namespace

TSocket ListenOnLoopback(std::uint16_t& Port, int Backlog) {
  Start();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  NotInherited(s);
  sockaddr_in a = Loopback(0);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, Backlog) != 0) {
    closesocket(s);
    throw std::runtime_error("bind/listen");
  }
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return static_cast<TSocket>(s);
}

TSocket Accept(TSocket Listen) {
  const SOCKET s = accept(Sock(Listen), nullptr, nullptr);
  if (s == INVALID_SOCKET) return NoSocket;
  NotInherited(s);
  return static_cast<TSocket>(s);
}

TSocket StartConnect(std::uint16_t Port, int Milliseconds, bool& Made) {
  Start();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  NotInherited(s);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in a = Loopback(Port);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  WSAPOLLFD p{s, POLLWRNORM, 0};
  Made = WSAPoll(&p, 1, Milliseconds) > 0 && (p.revents & POLLWRNORM);
  return static_cast<TSocket>(s);
}

int WaitReadable(TSocket A, TSocket B, int Milliseconds) {
  WSAPOLLFD p[2] = {{Sock(A), POLLRDNORM, 0}, {Sock(B), POLLRDNORM, 0}};
  const ULONG count = B == NoSocket ? 1 : 2;
  const int n = WSAPoll(p, count, Milliseconds);
  if (n <= 0) return 0;
  return p[0].revents ? 1 : 2;
}

int WaitWritable(TSocket S, TSocket Stop, int Milliseconds) {
  WSAPOLLFD p[2] = {{Sock(S), POLLWRNORM, 0}, {Sock(Stop), POLLRDNORM, 0}};
  const int n = WSAPoll(p, Stop == NoSocket ? 1 : 2, Milliseconds);
  if (n < 0) return -1;
  if (n == 0) return 0;
  if (p[1].revents) return 2;
  return (p[0].revents & (POLLERR | POLLHUP)) ? -1 : 1;
}

long Receive(TSocket S, char* Buffer, std::size_t Length) {
  return ::recv(Sock(S), Buffer, static_cast<int>(Length), 0);
}
long Send(TSocket S, const char* Data, std::size_t Length) {
  return ::send(Sock(S), Data, static_cast<int>(Length), 0);
}
// Winsock has no flag for a send that must not wait: the socket is made
// non-blocking for this one call.
long SendNow(TSocket S, const char* Data, std::size_t Length) {
  u_long on = 1, off = 0;
  ioctlsocket(Sock(S), FIONBIO, &on);
  const int n = ::send(Sock(S), Data, static_cast<int>(Length), 0);
  const int error = WSAGetLastError();
  ioctlsocket(Sock(S), FIONBIO, &off);
  return n == SOCKET_ERROR && error == WSAEWOULDBLOCK ? 0 : n;
}

void SetReceiveBuffer(TSocket S, int Bytes) {
  setsockopt(Sock(S), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&Bytes), sizeof Bytes);
}

// Winsock does not tell how much of what was sent is still queued; on
// loopback it leaves at once, so a short wait is enough.
void WaitUntilSent(TSocket, TSocket Stop) { WaitReadable(Stop, NoSocket, 50); }

void ShutdownSend(TSocket S) { shutdown(Sock(S), SD_SEND); }

void ResetOnClose(TSocket S) {
  linger l{1, 0};
  setsockopt(Sock(S), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Close(TSocket S) { closesocket(Sock(S)); }

}  // namespace raw
}  // namespace testkit
