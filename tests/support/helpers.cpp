/*
 * Runs test actions from the message loop: an action is kept in a map under a fresh id, the id
 * travels as a posted message's WParam or as a timer's id, and the window procedure takes the
 * action out and calls it. Posted and timed actions draw on one counter but have a map each. They
 * run when messages are dispatched, which PumpUntil does between checks of its condition. The rest
 * runs a body in a forked child whose text returns over a pipe, counts descriptors, and connects a
 * socket of the layer.
 */
#include "support/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testkit {

namespace {
constexpr Cardinal WM_ACTION = WM_USER + 100;
}

TActionWindow::TActionWindow() : FWnd(AllocateHWnd(TWndMethod::Of<&TActionWindow::WndProc>(this))) {}

TActionWindow::~TActionWindow() {
  for (auto& [id, action] : FTimed) KillTimer(FWnd, id);
  DeallocateHWnd(FWnd);
}

void TActionWindow::Post(std::function<void()> Action) {
  const Cardinal id = FNext++;
  FPosted[id] = std::move(Action);
  PostMessage(FWnd, WM_ACTION, id, 0);
}

void TActionWindow::After(unsigned Milliseconds, std::function<void()> Action) {
  const Cardinal id = FNext++;
  FTimed[id] = std::move(Action);
  SetTimer(FWnd, id, Milliseconds);
}

void TActionWindow::WndProc(TMessage& Message) {
  std::map<Cardinal, std::function<void()>>* table = nullptr;
  if (Message.Msg == WM_ACTION) table = &FPosted;
  if (Message.Msg == WM_TIMER) {
    table = &FTimed;
    // A window's timer repeats until it is killed; ending it before the action runs makes it fire
    // once.
    KillTimer(FWnd, Message.WParam);
  }
  if (table == nullptr) return;
  auto it = table->find(Message.WParam);
  if (it == table->end()) return;
  // Moved out and erased before the call, since the action may add entries or turn the loop
  // itself.
  auto action = std::move(it->second);
  table->erase(it);
  action();
}

bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  // Done is asked before the clock, so a condition that already holds succeeds even with a limit
  // of zero.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
  }
  return true;
}

void PumpFor(std::chrono::milliseconds Duration) {
  PumpUntil([] { return false; }, Duration);
}

std::string InChildProcess(const std::function<std::string()>& Body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string();
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::string();
  }
  if (pid == 0) {
    close(out[0]);
    const std::string report = Body();
    std::size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = write(out[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // While the parent held a write end, its own read would never see the end of the data.
  close(out[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return report;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

winsock::SOCKET ConnectedSocket(std::uint16_t Port) {
  using namespace winsock;
  WSAData data;
  WSAStartup(0x0101, &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return s;
}

}  // namespace testkit
