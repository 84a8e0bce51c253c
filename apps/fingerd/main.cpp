// vennick-fingerd: a small finger server (RFC 1288) for demonstrations and
// for trying the client offline. It answers from a plain text users file and
// never looks at the machine's own accounts.
//
// One thread serves every connection from an event loop, so that slow or
// silent clients hold nothing but a descriptor and a few bytes each. Each
// connection goes through three phases, each with a deadline of its own:
// the query line (read until it is in, and no further), the answer (made a
// piece at a time as the client takes it), and a short drain of what the
// client still sends after our half-close, so that unread bytes never turn
// the close into a reset that eats the answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "answers.h"
#include "terminal_text.h"

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* Program = "vennick-fingerd";
// The whole query line must be in by then, however it trickles in
// (--timeout).
constexpr milliseconds DefaultQueryTime{5000};
constexpr double MaxQuerySeconds = 3600;
// For the answer to leave, should the client not read it.
constexpr milliseconds AnswerTime{10000};
// What the client sends after our half-close is read for this long at most.
constexpr milliseconds DrainTime{1000};
// What one turn of the event loop reads of a connection that is being
// drained, and how many connections it accepts: one client that never stops
// sending, or a flood of them connecting, gets its share of a turn and
// waits for the next, while every other connection has its turn too.
constexpr std::size_t DrainShare = 64 * 1024;
constexpr int AcceptsPerTurn = 64;
// What a connection holds of its answer at a time: the answer is made on as
// the client takes it.
constexpr std::size_t SendPiece = 16 * 1024;
constexpr std::size_t DefaultMaxConnections = 512;
// The user that a server started as root serves as.
constexpr const char* DefaultUser = "nobody";

const std::string BusyText = "Too many queries at once; try again shortly.\r\n";

using fingerd::MaxUsersFileSize;
using fingerd::TAnswer;
using fingerd::TAnswers;
using fingerd::TAnswersPtr;
using fingerd::TQueryReader;
using fingerd::TUser;

// Text from the command line or a file name, shown in a message of one line
// without a byte that a terminal would act on.
std::string Shown(std::string_view Text) { return vennick_cli::OneLineSafe(Text, vennick_cli::TTextForm::Utf8); }

std::string Users(std::size_t Count) { return std::to_string(Count) + (Count == 1 ? " user" : " users"); }

struct TConfig {
  std::string Address = "127.0.0.1";
  std::uint16_t Port = 7979;
  std::string UsersFile;
  std::size_t MaxConnections = DefaultMaxConnections;
  bool Inetd = false;
  bool Listen = false;  // --listen or --max-connections given
  std::string ListenOption;
  std::string User;  // empty: DefaultUser when started as root
  std::string LogFile;
  bool List = true;
  milliseconds QueryTime = DefaultQueryTime;
};

// The whole users file, or false with the reason. Only a regular file of a
// bounded size is read; opening does not wait (a FIFO without a writer).
bool ReadUsersFile(const std::string& Path, std::string& Text, std::string& Error) {
  const std::string shown = Shown(Path);
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Error = "cannot read users file " + shown + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    Error = "cannot read users file " + shown + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    Error = shown + ": the users file is not a regular file";
    ok = false;
  }
  // Read one byte past the bound, so that a file that grew since fstat is
  // still caught.
  Text.clear();
  char buf[16 * 1024];
  while (ok && Text.size() <= MaxUsersFileSize) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error = "cannot read users file " + shown + ": " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    Text.append(buf, static_cast<std::size_t>(n));
  }
  if (ok && Text.size() > MaxUsersFileSize) {
    Error = shown + ": the users file is larger than " + std::to_string(MaxUsersFileSize) + " bytes";
    ok = false;
  }
  ::close(fd);
  return ok;
}

// The answers from the users file, or null with the reason in Error. A file
// without users is served, after a warning line.
TAnswersPtr ReadAnswers(const TConfig& Config, std::string& Error) {
  std::string all;
  if (!ReadUsersFile(Config.UsersFile, all, Error)) return nullptr;
  std::vector<TUser> users = fingerd::ParseUsers(all, Shown(Config.UsersFile), Error);
  if (!Error.empty()) return nullptr;
  if (users.empty()) std::fprintf(stderr, "%s: warning: %s holds no users\n", Program, Shown(Config.UsersFile).c_str());
  return std::make_shared<const TAnswers>(std::move(users), Config.List);
}

// --log: one line per query, written whole with one write so that servers
// started by inetd, one per connection, can share the file.
class TLog {
 public:
  TLog(int Fd, std::string Name) : FFd(Fd), FName(std::move(Name)) {}

  // Peer is null when standard input is no connection.
  void Query(const sockaddr_in* Peer, std::string_view Line, bool TooLong) {
    if (FFd < 0) return;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(when) + " ";
    if (Peer != nullptr) {
      char address[INET_ADDRSTRLEN] = "?";
      ::inet_ntop(AF_INET, &Peer->sin_addr, address, sizeof address);
      line += std::string(address) + ":" + std::to_string(ntohs(Peer->sin_port));
    } else {
      line += "-";
    }
    if (TooLong) {
      line += " refused: a query longer than " + std::to_string(fingerd::MaxQueryLine) + " bytes\n";
    } else {
      // Quoted, with the quotes and backslashes in it escaped, and nothing
      // that would act on the terminal of whoever reads the log.
      std::string quoted;
      for (const char c : Line) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      line += " \"" + Shown(quoted) + "\"\n";
    }
    const ssize_t n = ::write(FFd, line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size()) && !FFailed) {
      FFailed = true;
      std::fprintf(stderr, "%s: cannot write to the log %s: %s\n", Program, FName.c_str(),
                   n < 0 ? std::strerror(errno) : "short write");
    }
  }

 private:
  int FFd;
  std::string FName;
  bool FFailed = false;
};

class TServer {
 public:
  TServer(int Listener, int StopFd, int HangupFd, const TAnswersPtr& Answers, std::function<void()> Hangup,
          const TConfig& Config, TLog& Log)
      : FEpoll(::epoll_create1(EPOLL_CLOEXEC)),
        FListener(Listener),
        FStop(StopFd),
        FHangupFd(HangupFd),
        FAnswers(Answers),
        FHangup(std::move(Hangup)),
        FMaxConnections(Config.MaxConnections),
        FQueryTime(Config.QueryTime),
        FLog(Log) {
    Watch(FListener, EPOLLIN, EPOLL_CTL_ADD);
    Watch(FStop, EPOLLIN, EPOLL_CTL_ADD);
    Watch(FHangupFd, EPOLLIN, EPOLL_CTL_ADD);
  }
  ~TServer() {
    for (const auto& [fd, c] : FConnections) ::close(fd);
    ::close(FEpoll);
  }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Serves until the stop event.
  void Run() {
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(FEpoll, events, 64, MillisecondsToNextDeadline());
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == FStop) return;
        if (fd == FHangupFd) {
          std::uint64_t count = 0;
          [[maybe_unused]] const auto r = ::read(FHangupFd, &count, sizeof count);
          FHangup();
        } else if (fd == FListener) {
          Accept();
        } else if (auto it = FConnections.find(fd); it != FConnections.end()) {
          Step(fd, it->second);
        }
      }
      CloseExpired();
    }
  }

 private:
  enum class TPhase { Query, Answer, Drain };

  struct TConnection {
    TPhase Phase = TPhase::Query;
    // A connection answered "busy" holds no slot of its own.
    bool Served = true;
    sockaddr_in Peer{};
    TQueryReader Query;
    TAnswer Answer;
    // The piece of the answer being sent.
    std::string Out;
    std::size_t Sent = 0;
    Clock::time_point Deadline;
  };

  void Watch(int Fd, std::uint32_t Events, int Operation = EPOLL_CTL_MOD) {
    epoll_event e{};
    e.events = Events;
    e.data.fd = Fd;
    ::epoll_ctl(FEpoll, Operation, Fd, &e);
  }

  void Accept() {
    for (int i = 0; i < AcceptsPerTurn; ++i) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(FListener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the waiting clients stay in the backlog
          // until a connection of ours closes and makes room.
          Watch(FListener, 0);
          FListening = false;
        }
        return;
      }
      TConnection& c = FConnections[fd];
      c.Peer = peer;
      Watch(fd, EPOLLIN, EPOLL_CTL_ADD);
      if (FServed >= FMaxConnections) {
        c.Served = false;
        Answer(fd, c, TAnswer::Text(BusyText));
        continue;
      }
      ++FServed;
      c.Deadline = Clock::now() + FQueryTime;
    }
  }

  void Step(int Fd, TConnection& C) {
    switch (C.Phase) {
      case TPhase::Query:
        ReadQuery(Fd, C);
        return;
      case TPhase::Answer:
        Write(Fd, C);
        return;
      case TPhase::Drain:
        Drain(Fd, C);
        return;
    }
  }

  void AnswerQuery(int Fd, TConnection& C) {
    FLog.Query(&C.Peer, C.Query.Line(), false);
    Answer(Fd, C, TAnswer(FAnswers, C.Query.Line()));
  }

  // Reads until the line is in, and not a byte further.
  void ReadQuery(int Fd, TConnection& C) {
    char buf[1024];
    for (;;) {
      const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        // The client closed its side without a line end: what it sent is
        // its query, and with nothing sent there is nothing to answer.
        if (n == 0 && !C.Query.Line().empty())
          AnswerQuery(Fd, C);
        else
          Close(Fd);
        return;
      }
      switch (C.Query.Take(std::string_view(buf, static_cast<std::size_t>(n)))) {
        case TQueryReader::TState::More:
          continue;
        case TQueryReader::TState::Line:
          AnswerQuery(Fd, C);
          return;
        case TQueryReader::TState::TooLong:
          FLog.Query(&C.Peer, {}, true);
          Answer(Fd, C, TAnswer::Refused());
          return;
      }
    }
  }

  void Answer(int Fd, TConnection& C, TAnswer Text) {
    C.Phase = TPhase::Answer;
    C.Query = TQueryReader();
    C.Answer = std::move(Text);
    C.Out.clear();
    C.Sent = 0;
    C.Deadline = Clock::now() + AnswerTime;
    Watch(Fd, EPOLLOUT);
    Write(Fd, C);
  }

  void Write(int Fd, TConnection& C) {
    for (;;) {
      if (C.Sent == C.Out.size()) {
        C.Out.clear();
        C.Sent = 0;
        while (C.Out.size() < SendPiece && C.Answer.Next(C.Out)) {
        }
        if (C.Out.empty()) break;
      }
      const ssize_t n = ::send(Fd, C.Out.data() + C.Sent, C.Out.size() - C.Sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        Close(Fd);
        return;
      }
      C.Sent += static_cast<std::size_t>(n);
    }
    ::shutdown(Fd, SHUT_WR);
    C.Phase = TPhase::Drain;
    C.Answer = TAnswer();
    C.Out = std::string();
    C.Deadline = Clock::now() + DrainTime;
    Watch(Fd, EPOLLIN);
  }

  // Reads its share of what the client still sends; the rest waits for the
  // next turn, until the deadline lets the connection go, sending or not.
  void Drain(int Fd, const TConnection& C) {
    if (Clock::now() >= C.Deadline) {
      Close(Fd);
      return;
    }
    char sink[4096];
    for (std::size_t read = 0; read < DrainShare;) {
      const ssize_t n = ::recv(Fd, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        Close(Fd);
        return;
      }
      read += static_cast<std::size_t>(n);
    }
  }

  void Close(int Fd) {
    const auto it = FConnections.find(Fd);
    if (it == FConnections.end()) return;
    if (it->second.Served) --FServed;
    FConnections.erase(it);
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, Fd, nullptr);
    ::close(Fd);
    if (!FListening) {
      FListening = true;
      Watch(FListener, EPOLLIN);
    }
  }

  int MillisecondsToNextDeadline() const {
    if (FConnections.empty()) return -1;
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [fd, c] : FConnections) next = std::min(next, c.Deadline);
    const auto left = std::chrono::ceil<milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }

  // A client that is late with its line, or does not take its answer, or
  // goes on sending after it, is let go.
  void CloseExpired() {
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto& [fd, c] : FConnections)
      if (c.Deadline <= now) expired.push_back(fd);
    for (const int fd : expired) Close(fd);
  }

  int FEpoll;
  int FListener;
  int FStop;
  int FHangupFd;
  const TAnswersPtr& FAnswers;
  std::function<void()> FHangup;
  std::size_t FMaxConnections;
  milliseconds FQueryTime;
  TLog& FLog;
  std::unordered_map<int, TConnection> FConnections;
  std::size_t FServed = 0;
  bool FListening = true;
};

int StopFd = -1;
int HangupFd = -1;

void OnSignal(int Signal) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(Signal == SIGHUP ? HangupFd : StopFd, &one, sizeof one);
}

std::string DefaultUsersFile() {
  // Beside the binary in an installed tree (and in the build tree, which has
  // the same layout): bin/vennick-fingerd and share/vennick/users.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "share/vennick/users";
  return (exe.parent_path().parent_path() / "share" / "vennick" / "users").string();
}

void Synopsis(std::FILE* To) {
  std::fprintf(To,
               "Usage: %s [--listen ADDR:PORT] [--max-connections N] [OPTION...]\n"
               "       %s --inetd [OPTION...]\n",
               Program, Program);
}

void Usage(std::FILE* To) {
  Synopsis(To);
  std::fprintf(To,
               "A demo finger server (RFC 1288) answering from a plain text users file.\n"
               "\n"
               "  --listen ADDR:PORT     where to listen (default 127.0.0.1:7979; port 0 picks a free one)\n"
               "  --max-connections N    connections served at once (default %zu); others are told to\n"
               "                         try again\n"
               "  --inetd                answer one query on standard input and output, as inetd or a\n"
               "                         systemd socket with Accept=yes starts it\n"
               "  --users FILE           the users file (default: the bundled sample, share/vennick/users)\n"
               "  --user NAME            started as root: the user to serve as once the port is bound\n"
               "                         (default %s); the server never serves as root\n"
               "  --log FILE             append one line per query to FILE (the time, the client's\n"
               "                         address and the query); '-' for standard error\n"
               "  --no-list              refuse to list the users (an empty query, or /W alone)\n"
               "  --timeout SECONDS      the time a client has to send its query line (default %lld)\n"
               "  -h, --help             show this help\n"
               "      --version          show the version\n"
               "\n"
               "SIGINT or SIGTERM stops the server; SIGHUP reads the users file again.\n",
               DefaultMaxConnections, DefaultUser, static_cast<long long>(DefaultQueryTime.count() / 1000));
}

[[noreturn]] void UsageError(const std::string& Message) {
  std::fprintf(stderr, "%s: %s\n", Program, Message.c_str());
  Synopsis(stderr);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", Program);
  std::exit(2);
}

// Started as root, the server gives up root for good before it reads a byte
// of any client's: the groups, the group and the user of Config.User (DefaultUser
// by default). A user that cannot be had, or is root itself, stops it; so
// does a --user that names someone else when it was not started as root.
bool DropPrivileges(const TConfig& Config, std::string& Error) {
  const std::string name = Config.User.empty() ? DefaultUser : Config.User;
  const std::string shown = Shown(name);
  errno = 0;
  const passwd* pw = ::getpwnam(name.c_str());
  if (::geteuid() != 0) {
    if (Config.User.empty() || (pw != nullptr && pw->pw_uid == ::geteuid())) return true;
    Error = "--user " + shown + " needs the server started as root";
    return false;
  }
  if (pw == nullptr) {
    Error = "no user '" + shown + "' to serve as";
    return false;
  }
  if (pw->pw_uid == 0) {
    Error = "refusing to serve as root (user '" + shown + "')";
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
    Error = "cannot serve as '" + shown + "': " + std::strerror(errno);
    return false;
  }
  // Root must be gone for good, not only set aside.
  if (::setuid(0) == 0 || ::geteuid() == 0 || ::getegid() == 0) {
    Error = "refusing to serve as root: root could be taken back";
    return false;
  }
  return true;
}

int Failed(const char* What) {
  std::fprintf(stderr, "%s: %s: %s\n", Program, What, std::strerror(errno));
  return 1;
}

// inetd and systemd (Accept=yes) hand over one connection as standard input
// and output (a pipe does as well): one query is read from the one and
// answered on the other, then the process ends. Its deadlines are those of
// a connection of the event loop; an alarm ends a client that does not take
// its answer. A query that cannot be read, or an answer that cannot be
// written, is said on standard error and ends it with status 1.
int ServeOne(const TAnswersPtr& Answers, const TConfig& Config, TLog& Log) {
  const auto limit = std::chrono::ceil<std::chrono::seconds>(AnswerTime + Config.QueryTime + DrainTime);
  ::alarm(static_cast<unsigned>(limit.count() + 1));
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  const bool connected =
      ::getpeername(STDIN_FILENO, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && peer.sin_family == AF_INET;
  const auto queryDeadline = Clock::now() + Config.QueryTime;
  TQueryReader query;
  std::optional<TAnswer> answer;
  char buf[1024];
  while (!answer) {
    const auto left = std::chrono::ceil<milliseconds>(queryDeadline - Clock::now()).count();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Failed("cannot read the query");
    if (ready == 0) return 0;  // no query in time: nothing to answer
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Failed("cannot read the query");
    if (n == 0) {
      if (query.Line().empty()) return 0;
      Log.Query(connected ? &peer : nullptr, query.Line(), false);
      answer.emplace(Answers, query.Line());
      break;
    }
    switch (query.Take(std::string_view(buf, static_cast<std::size_t>(n)))) {
      case TQueryReader::TState::More:
        break;
      case TQueryReader::TState::Line:
        Log.Query(connected ? &peer : nullptr, query.Line(), false);
        answer.emplace(Answers, query.Line());
        break;
      case TQueryReader::TState::TooLong:
        Log.Query(connected ? &peer : nullptr, {}, true);
        answer = TAnswer::Refused();
        break;
    }
  }
  for (std::string piece; piece.clear(), answer->Next(piece);) {
    while (piece.size() < SendPiece && answer->Next(piece)) {
    }
    for (std::size_t sent = 0; sent < piece.size();) {
      const ssize_t n = ::write(STDOUT_FILENO, piece.data() + sent, piece.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      if (n <= 0) return Failed("cannot write the answer");
      sent += static_cast<std::size_t>(n);
    }
  }
  // On a socket: the half-close, then a short drain, so that what the client
  // still sends does not turn our close into a reset that eats the answer.
  if (::shutdown(STDOUT_FILENO, SHUT_WR) != 0) return 0;
  const auto drainDeadline = Clock::now() + DrainTime;
  for (std::size_t read = 0; read < 16 * DrainShare;) {
    const auto left = std::chrono::ceil<milliseconds>(drainDeadline - Clock::now()).count();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    read += static_cast<std::size_t>(n);
  }
  return 0;
}

bool ParseListen(std::string_view Text, TConfig& Config) {
  const auto colon = Text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string address(Text.substr(0, colon));
  if (address == "localhost") address = "127.0.0.1";
  in_addr probe{};
  if (inet_pton(AF_INET, address.c_str(), &probe) != 1) return false;
  const std::string_view port = Text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
  Config.Address = address;
  Config.Port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseCount(std::string_view Text, std::size_t& Count) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || value < 1 || value > 1000000)
    return false;
  Count = value;
  return true;
}

// Seconds, whole or with a fraction ("2", "0.5"), above 0 and at most an hour.
bool ParseSeconds(std::string_view Text, milliseconds& Time) {
  const bool digits =
      !Text.empty() && Text.find_first_not_of("0123456789.") == std::string_view::npos && std::isdigit(Text[0]);
  if (!digits || std::count(Text.begin(), Text.end(), '.') > 1 || Text.back() == '.') return false;
  const double seconds = std::strtod(std::string(Text).c_str(), nullptr);
  const auto ms = static_cast<long long>(std::llround(seconds * 1000));
  if (ms < 1 || seconds > MaxQuerySeconds) return false;
  Time = milliseconds(ms);
  return true;
}

// A standard stream that was closed when the program started is opened on
// /dev/null, so that no descriptor the server opens later takes its place
// (a log, a socket written to as standard error); true when it was closed.
bool Reopen(int Fd) {
  if (::fcntl(Fd, F_GETFD) >= 0 || errno != EBADF) return false;
  const int fd = ::open("/dev/null", O_RDWR);
  if (fd >= 0 && fd != Fd) {
    ::dup2(fd, Fd);
    ::close(fd);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool closed[3] = {};
  for (int fd = 0; fd < 3; ++fd) closed[fd] = Reopen(fd);

  TConfig config;
  config.UsersFile = DefaultUsersFile();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view Name) -> std::optional<std::string_view> {
      const std::string prefix = std::string(Name) + "=";
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
      if (arg == Name && i + 1 < argc) return std::string_view(argv[++i]);
      if (arg == Name) UsageError("option '" + std::string(Name) + "' needs a value");
      return std::nullopt;
    };
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", Program, VENNICK_VERSION);
      return 0;
    }
    if (auto v = value("--listen")) {
      if (!ParseListen(*v, config)) {
        std::fprintf(stderr, "%s: bad listen address '%s' (expected IPv4-ADDRESS:PORT)\n", Program, Shown(*v).c_str());
        return 2;
      }
      config.Listen = true;
      config.ListenOption = "--listen";
    } else if (arg == "--inetd") {
      config.Inetd = true;
    } else if (arg == "--no-list") {
      config.List = false;
    } else if (auto n = value("--user")) {
      config.User = std::string(*n);
      if (config.User.empty()) {
        std::fprintf(stderr, "%s: --user needs a user name\n", Program);
        return 2;
      }
    } else if (auto u = value("--users")) {
      config.UsersFile = std::string(*u);
    } else if (auto l = value("--log")) {
      config.LogFile = std::string(*l);
      if (config.LogFile.empty()) UsageError("--log needs a file name ('-' for standard error)");
    } else if (auto t = value("--timeout")) {
      if (!ParseSeconds(*t, config.QueryTime)) {
        std::fprintf(stderr, "%s: bad time limit '%s' (expected seconds, above 0 and at most %g)\n", Program,
                     Shown(*t).c_str(), MaxQuerySeconds);
        return 2;
      }
    } else if (auto m = value("--max-connections")) {
      if (!ParseCount(*m, config.MaxConnections)) {
        std::fprintf(stderr, "%s: bad connection count '%s' (expected a number from 1 to 1000000)\n", Program,
                     Shown(*m).c_str());
        return 2;
      }
      config.Listen = true;
      config.ListenOption = "--max-connections";
    } else {
      std::fprintf(stderr, "%s: unknown argument '%s'\nTry '%s --help' for more information.\n", Program,
                   Shown(arg).c_str(), Program);
      return 2;
    }
  }
  // One connection handed over by inetd is all an --inetd server serves.
  if (config.Inetd && config.Listen) UsageError("--inetd and " + config.ListenOption + " do not go together");

  // A closed pipe on standard error (or, for --inetd, on standard output)
  // is a failed write, not the end of the server.
  ::signal(SIGPIPE, SIG_IGN);
  if (config.Inetd && (closed[STDIN_FILENO] || closed[STDOUT_FILENO])) {
    std::fprintf(stderr, "%s: standard %s is closed: %s\n", Program, closed[STDIN_FILENO] ? "input" : "output",
                 closed[STDIN_FILENO] ? "no query to read" : "nowhere to answer");
    return 1;
  }

  // The users file is read first, as whoever started the server: a file of
  // root's own may hold the users. SIGHUP reads it again, as the user that
  // the server serves as.
  std::string error;
  TAnswersPtr answers = ReadAnswers(config, error);
  if (!answers) {
    std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
    return 1;
  }
  // The log too is opened before root goes, so that it may be root's.
  int logFd = -1;
  if (config.LogFile == "-") {
    logFd = STDERR_FILENO;
  } else if (!config.LogFile.empty()) {
    logFd = ::open(config.LogFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (logFd < 0) {
      std::fprintf(stderr, "%s: cannot open the log %s: %s\n", Program, Shown(config.LogFile).c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  TLog log(logFd, Shown(config.LogFile));

  if (config.Inetd) {
    if (!DropPrivileges(config, error)) {
      std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
      return 1;
    }
    return ServeOne(answers, config, log);
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config.Port);
  inet_pton(AF_INET, config.Address.c_str(), &address.sin_addr);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "%s: cannot listen on %s:%u: %s\n", Program, config.Address.c_str(), config.Port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Bound (a port below 1024 needs root for that alone): root goes now,
  // before a byte of any client is read.
  if (!DropPrivileges(config, error)) {
    std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
    return 1;
  }

  StopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  HangupFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);

  const std::string usersFile = Shown(config.UsersFile);
  std::fprintf(stderr, "%s: listening on %s:%u, %s from %s\n", Program, config.Address.c_str(), ntohs(address.sin_port),
               Users(answers->Users()).c_str(), usersFile.c_str());
  std::fflush(stderr);

  // A new table replaces the old one for the queries that come after it; a
  // file that cannot be read, or is not valid, leaves the old one in place.
  auto reread = [&] {
    std::string why;
    TAnswersPtr fresh = ReadAnswers(config, why);
    if (!fresh) {
      std::fprintf(stderr, "%s: SIGHUP: %s; still serving the %s read before\n", Program, why.c_str(),
                   Users(answers->Users()).c_str());
    } else {
      answers = std::move(fresh);
      std::fprintf(stderr, "%s: SIGHUP: %s from %s\n", Program, Users(answers->Users()).c_str(), usersFile.c_str());
    }
    std::fflush(stderr);
  };
  {
    TServer server(listener, StopFd, HangupFd, answers, reread, config, log);
    server.Run();
  }
  ::close(listener);
  std::fprintf(stderr, "%s: stopped\n", Program);
  return 0;
}
