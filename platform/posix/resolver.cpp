// Asynchronous host-name lookups.
//
// A lookup is a request with a handle. It resolves on a worker thread into a
// result of its own; the host-entry record is written into the caller's buffer
// only on the caller's thread, when the completion message is dispatched, and
// only while the request has not been cancelled. So a lookup never writes into
// memory whose owner has given up on it.
//
// The workers are a pool of a few threads of the layer's own, started as
// lookups come and kept: a thousand lookups at once wait their turn in a queue
// instead of making a thousand threads, and no more lookups hold the
// resolver's sockets and files at a time than there are workers.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "../common/socketcalls.h"
#include "hostrecord.h"
#include "internal.h"
#include "platform/forms.h"
#include "system.h"

namespace posix {

namespace {

struct TLookup {
  HWND Wnd;
  winsock::u_int Msg;
  std::string Name;
  char* Buffer;
  int Length;
  winsock::HANDLE Handle;
  // Under Lock: the worker has posted the end; a cancel comes too late then.
  bool Ended = false;
  // Written by the worker before it posts, read on the caller's thread after.
  THostResult Result;
  int Error = 0;
};

// Live requests: waiting, resolving, or ended and not yet delivered; a
// cancelled or delivered one is taken out. The lock is no more than its bytes
// (nothing to make at start, nothing to undo at exit); the rest is made by the
// first lookup, so that a program that never looks a name up pays nothing for
// it as it starts, and never destroyed, so that a worker still running at exit
// finds it.
constinit std::mutex Lock;
std::uintptr_t NextHandle = 1;  // under Lock

struct TPool {
  std::map<winsock::HANDLE, std::shared_ptr<TLookup>> Requests;
  // The requests no worker has taken yet, in order, and the workers there are
  // and those of them waiting for work.
  std::deque<std::shared_ptr<TLookup>> Waiting;
  std::condition_variable* WorkCame = new std::condition_variable;
  int Workers = 0;
  int IdleWorkers = 0;
};
constexpr int MaxWorkers = 4;
TPool* Pool = nullptr;  // under Lock; there from the first lookup on

// A child made by fork has none of its parent's threads: its pool starts
// empty, and the lock, which the parent's other threads may have held, is
// held by the forking thread across the fork.
void BeforeFork() { Lock.lock(); }
void AfterForkInParent() { Lock.unlock(); }
void AfterForkInChild() {
  Pool->Workers = 0;
  Pool->IdleWorkers = 0;
  // The parent's waiters are gone: a fresh one, the old left as it lies.
  Pool->WorkCame = new std::condition_variable;
  Lock.unlock();
}

// Under Lock: the pool, made with the first lookup, its fork handlers with it.
TPool& ThePool() {
  if (Pool == nullptr) {
    Pool = new TPool;
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  }
  return *Pool;
}

int HErrnoToWSA(int e) {
  switch (e) {
    case HOST_NOT_FOUND:
      return winsock::WSAHOST_NOT_FOUND;
    case TRY_AGAIN:
      return winsock::WSATRY_AGAIN;
    case NO_DATA:
      return winsock::WSANO_DATA;
    default:
      return winsock::WSANO_RECOVERY;
  }
}

// Windows answers the empty name with the local host from what it knows of
// itself, asking no name server: the machine's name and the IPv4 addresses of
// its interfaces, the loopback's only where there is no other.
void ResolveLocalHost(TLookup& L) {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  L.Result.Name = name[0] != '\0' ? name : "localhost";
  std::vector<std::array<unsigned char, 4>> loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != PF_INET || !(i->ifa_flags & IFF_UP)) continue;
      ::sockaddr_in in;
      std::memcpy(&in, i->ifa_addr, sizeof in);
      std::array<unsigned char, 4> addr;
      std::memcpy(addr.data(), &in.sin_addr, 4);
      ((i->ifa_flags & IFF_LOOPBACK) ? loopback : L.Result.Addresses).push_back(addr);
    }
    freeifaddrs(list);
  }
  if (L.Result.Addresses.empty()) L.Result.Addresses = loopback;
  if (L.Result.Addresses.empty()) L.Result.Addresses.push_back({127, 0, 0, 1});
}

void Resolve(TLookup& L) {
  if (L.Name.empty()) return ResolveLocalHost(L);
  hostent h{};
  hostent* result = nullptr;
  int herr = 0;
  int rc = 0;
  std::vector<char> scratch(16384);
  for (;;) {
    errno = 0;
    rc = gethostbyname_r(L.Name.c_str(), &h, scratch.data(), scratch.size(), &result, &herr);
    if (rc == ERANGE && scratch.size() < (1u << 20)) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    break;
  }
  if (result == nullptr) {
    // A resolver that could open no file or socket found nothing because it
    // could not look: that is the lack of descriptors, not an unknown name.
    const int system = rc != 0 ? rc : errno;
    if (system == EMFILE || system == ENFILE)
      L.Error = ErrnoToWSA(system);
    else
      L.Error = HErrnoToWSA(herr);
    return;
  }
  if (result->h_addrtype != PF_INET || result->h_length != 4) {
    L.Error = winsock::WSANO_DATA;
    return;
  }
  L.Result.Name = result->h_name ? result->h_name : L.Name;
  for (char** a = result->h_aliases; a && *a; ++a) L.Result.Aliases.emplace_back(*a);
  for (char** a = result->h_addr_list; a && *a; ++a) {
    std::array<unsigned char, 4> addr;
    std::memcpy(addr.data(), *a, 4);
    L.Result.Addresses.push_back(addr);
  }
}

// Under Lock, for a request made, so with the pool there.
bool Live(const std::shared_ptr<TLookup>& L) {
  const auto it = Pool->Requests.find(L->Handle);
  return it != Pool->Requests.end() && it->second == L;
}

// On the caller's thread, as the completion is dispatched.
bool Deliver(const std::shared_ptr<TLookup>& L, TMessage& M) {
  {
    std::lock_guard guard(Lock);
    if (!Live(L)) return false;
    Pool->Requests.erase(L->Handle);
  }
  if (!IsWindow(L->Wnd)) return false;  // its owner has gone: write nothing
  std::size_t size = 0;
  int error = L->Error;
  if (error == 0) {
    const int used = WriteHostEntry(L->Result, L->Buffer, L->Length);
    // Too small: the size that would have done, as Windows tells it.
    size = used < 0 ? HostEntrySize(L->Result) : static_cast<std::size_t>(used);
    if (used < 0) error = winsock::WSAENOBUFS;
  }
  M.LParam =
      winsock::WSAMAKEASYNCREPLY(static_cast<Word>(std::min<std::size_t>(size, 0xFFFF)), static_cast<Word>(error));
  return true;
}

// Resolves one request and posts its end, unless it was cancelled meanwhile.
void Run(const std::shared_ptr<TLookup>& L) {
  Resolve(*L);
  {
    std::lock_guard guard(Lock);
    if (!Live(L)) return;
    L->Ended = true;
  }
  const bool posted = PostWithHook(L->Wnd, L->Msg, static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(L->Handle)),
                                   0, [L](TMessage& m) { return Deliver(L, m); });
  if (!posted) {
    std::lock_guard guard(Lock);
    Pool->Requests.erase(L->Handle);
  }
}

void* Work(void*) {
  for (;;) {
    std::shared_ptr<TLookup> next;
    {
      std::unique_lock guard(Lock);
      ++Pool->IdleWorkers;
      Pool->WorkCame->wait(guard, [] { return !Pool->Waiting.empty(); });
      --Pool->IdleWorkers;
      next = std::move(Pool->Waiting.front());
      Pool->Waiting.pop_front();
    }
    Run(next);
  }
}

}  // namespace

}  // namespace posix

namespace winsock::backend {

HANDLE WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen) {
  if (!posix::SocketsStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  if (name == nullptr || buf == nullptr || buflen <= 0) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  if (!IsWindow(hWnd)) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  // A lookup needs descriptors of its own (the hosts file, a socket to a name
  // server). With none left in the process it could only end as a name not
  // found: it is refused at once, for what it is.
  const int spare = eventfd(0, EFD_CLOEXEC);
  if (spare < 0 && (errno == EMFILE || errno == ENFILE)) {
    WSASetLastError(posix::ErrnoToWSA(errno));
    return nullptr;
  }
  if (spare >= 0) close(spare);
  auto lookup = std::make_shared<posix::TLookup>();
  lookup->Wnd = hWnd;
  lookup->Msg = wMsg;
  lookup->Name = name;
  lookup->Buffer = buf;
  lookup->Length = buflen;
  std::lock_guard guard(posix::Lock);
  posix::TPool& pool = posix::ThePool();
  if (pool.IdleWorkers == 0 && pool.Workers < posix::MaxWorkers) {
    // A worker of the C library's own threads: std::thread would bring its
    // runtime's thread support, and with it more symbols for every start of a
    // program to bind.
    pthread_t worker;
    if (pthread_create(&worker, nullptr, posix::Work, nullptr) == 0) {
      pthread_detach(worker);
      ++pool.Workers;
    } else if (pool.Workers == 0) {
      // With a worker there the lookup still gets its turn; with none it never would.
      WSASetLastError(WSAENOBUFS);
      return nullptr;
    }
  }
  lookup->Handle = reinterpret_cast<HANDLE>(posix::NextHandle++);
  pool.Requests[lookup->Handle] = lookup;
  pool.Waiting.push_back(lookup);
  pool.WorkCame->notify_one();
  return lookup->Handle;
}

// The record is written only as the end is dispatched, and only for a request
// still on the list, which a cancel that succeeds takes off under the same
// lock. (One that fails because the lookup has ended leaves it there.)
bool CancelledLookupsNeverWrite() { return true; }

// As the documentation has it: a lookup that has ended (its end posted, or
// already delivered) can no longer be cancelled, WSAEALREADY, and its end
// still arrives; a handle that was never given out is WSAEINVAL.
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
  std::lock_guard guard(posix::Lock);
  posix::TPool& pool = posix::ThePool();
  const auto it = pool.Requests.find(hAsyncTaskHandle);
  if (it == pool.Requests.end() || it->second->Ended) {
    const auto given = reinterpret_cast<std::uintptr_t>(hAsyncTaskHandle);
    WSASetLastError(given != 0 && given < posix::NextHandle ? WSAEALREADY : WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::erase(pool.Waiting, it->second);
  pool.Requests.erase(it);
  return 0;
}

}  // namespace winsock::backend
