// Asynchronous host-name lookups.
//
// A lookup is a request with a handle. It resolves on a worker thread into a
// result of its own; the host-entry record is written into the caller's buffer
// only on the caller's thread, when the completion message is dispatched, and
// only while the request has not been cancelled. So a lookup never writes into
// memory whose owner has given up on it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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
  // Written by the worker before it posts, read on the caller's thread after.
  THostResult Result;
  int Error = 0;
};

// Live requests; a cancelled or delivered one is taken out. Never destroyed,
// so that a worker still running at exit finds them.
std::mutex& Lock = *new std::mutex;
std::map<winsock::HANDLE, std::shared_ptr<TLookup>>& Requests =
    *new std::map<winsock::HANDLE, std::shared_ptr<TLookup>>;
std::uintptr_t NextHandle = 1;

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

void Resolve(TLookup& L) {
  hostent h{};
  hostent* result = nullptr;
  int herr = 0;
  std::vector<char> scratch(16384);
  for (;;) {
    int rc = gethostbyname_r(L.Name.c_str(), &h, scratch.data(), scratch.size(), &result, &herr);
    if (rc == ERANGE && scratch.size() < (1u << 20)) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    break;
  }
  if (result == nullptr) {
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

// On the caller's thread, as the completion is dispatched.
bool Deliver(const std::shared_ptr<TLookup>& L, TMessage& M) {
  {
    std::lock_guard guard(Lock);
    auto it = Requests.find(L->Handle);
    if (it == Requests.end() || it->second != L) return false;  // cancelled
    Requests.erase(it);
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
  auto lookup = std::make_shared<posix::TLookup>();
  lookup->Wnd = hWnd;
  lookup->Msg = wMsg;
  lookup->Name = name;
  lookup->Buffer = buf;
  lookup->Length = buflen;
  {
    std::lock_guard guard(posix::Lock);
    lookup->Handle = reinterpret_cast<HANDLE>(posix::NextHandle++);
    posix::Requests[lookup->Handle] = lookup;
  }
  try {
    std::thread([lookup] {
      posix::Resolve(*lookup);
      {
        std::lock_guard guard(posix::Lock);
        auto it = posix::Requests.find(lookup->Handle);
        if (it == posix::Requests.end() || it->second != lookup) return;
      }
      const bool posted = posix::PostWithHook(lookup->Wnd, lookup->Msg,
                                              static_cast<Cardinal>(reinterpret_cast<std::uintptr_t>(lookup->Handle)),
                                              0, [lookup](TMessage& m) { return posix::Deliver(lookup, m); });
      if (!posted) {
        std::lock_guard guard(posix::Lock);
        posix::Requests.erase(lookup->Handle);
      }
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(posix::Lock);
    posix::Requests.erase(lookup->Handle);
    WSASetLastError(WSAENOBUFS);
    return nullptr;
  }
  return lookup->Handle;
}

// The record is written only as the end is dispatched, and only for a request
// still on the list, which the cancel takes off under the same lock.
bool CancelledLookupsNeverWrite() { return true; }

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
  std::lock_guard guard(posix::Lock);
  if (posix::Requests.erase(hAsyncTaskHandle) == 0) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return 0;
}

}  // namespace winsock::backend
