// vennick-fingerd: a small finger server (RFC 1288) for demonstrations and
// for trying the client offline. It answers from a plain text users file and
// never looks at the machine's own accounts.
//
// One thread serves every connection from an event loop, so that slow or
// silent clients hold nothing but a descriptor and a few bytes each. Each
// connection goes through three phases, each with a deadline of its own:
// the query line (read until it is in, and no further), the answer, and a
// short drain of what the client still sends after our half-close, so that
// unread bytes never turn the close into a reset that eats the answer.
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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "answers.h"

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* Program = "vennick-fingerd";
// The whole query line must be in by then, however it trickles in.
constexpr milliseconds QueryTime{5000};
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
constexpr std::size_t DefaultMaxConnections = 512;
// The user that a server started as root serves as.
constexpr const char* DefaultUser = "nobody";

const std::string BusyText = "Too many queries at once; try again shortly.\r\n";

using fingerd::MaxUsersFileSize;
using fingerd::TAnswers;
using fingerd::TQueryReader;
using fingerd::TText;
using fingerd::TUser;

struct TConfig {
  std::string Address = "127.0.0.1";
  std::uint16_t Port = 7979;
  std::string UsersFile;
  std::size_t MaxConnections = DefaultMaxConnections;
  bool Inetd = false;
  std::string User;  // empty: DefaultUser when started as root
};

// The whole users file, or false with the reason. Only a regular file of a
// bounded size is read; opening does not wait (a FIFO without a writer).
bool ReadUsersFile(const std::string& Path, std::string& Text, std::string& Error) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Error = "cannot read users file " + Path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    Error = "cannot read users file " + Path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    Error = Path + ": the users file is not a regular file";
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
      Error = "cannot read users file " + Path + ": " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    Text.append(buf, static_cast<std::size_t>(n));
  }
  if (ok && Text.size() > MaxUsersFileSize) {
    Error = Path + ": the users file is larger than " + std::to_string(MaxUsersFileSize) + " bytes";
    ok = false;
  }
  ::close(fd);
  return ok;
}

std::vector<TUser> ReadUsers(const std::string& Path, std::string& Error) {
  std::string all;
  if (!ReadUsersFile(Path, all, Error)) return {};
  return fingerd::ParseUsers(all, Path, Error);
}

class TServer {
 public:
  TServer(int Listener, int StopFd, const TAnswers& Answers, std::size_t MaxConnections)
      : FEpoll(::epoll_create1(EPOLL_CLOEXEC)),
        FListener(Listener),
        FStop(StopFd),
        FAnswers(Answers),
        FMaxConnections(MaxConnections) {
    Watch(FListener, EPOLLIN, EPOLL_CTL_ADD);
    Watch(FStop, EPOLLIN, EPOLL_CTL_ADD);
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
        if (fd == FListener) {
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
    TQueryReader Query;
    TText Out;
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
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
      Watch(fd, EPOLLIN, EPOLL_CTL_ADD);
      if (FServed >= FMaxConnections) {
        c.Served = false;
        Answer(fd, c, BusyAnswer);
        continue;
      }
      ++FServed;
      c.Deadline = Clock::now() + QueryTime;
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
          Answer(Fd, C, FAnswers.For(C.Query.Line()));
        else
          Close(Fd);
        return;
      }
      switch (C.Query.Take(std::string_view(buf, static_cast<std::size_t>(n)))) {
        case TQueryReader::TState::More:
          continue;
        case TQueryReader::TState::Line:
          Answer(Fd, C, FAnswers.For(C.Query.Line()));
          return;
        case TQueryReader::TState::TooLong:
          Answer(Fd, C, TAnswers::Refused());
          return;
      }
    }
  }

  void Answer(int Fd, TConnection& C, TText Text) {
    C.Phase = TPhase::Answer;
    C.Query = TQueryReader();
    C.Out = std::move(Text);
    C.Sent = 0;
    C.Deadline = Clock::now() + AnswerTime;
    Watch(Fd, EPOLLOUT);
    Write(Fd, C);
  }

  void Write(int Fd, TConnection& C) {
    while (C.Sent < C.Out->size()) {
      const ssize_t n = ::send(Fd, C.Out->data() + C.Sent, C.Out->size() - C.Sent, MSG_NOSIGNAL);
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
    C.Out.reset();
    C.Deadline = Clock::now() + DrainTime;
    Watch(Fd, EPOLLIN);
  }

  // Reads its share of what the client still sends; the rest waits for the
  // next turn, or for the deadline, whichever comes first.
  void Drain(int Fd, const TConnection& C) {
    char sink[4096];
    for (std::size_t read = 0; read < DrainShare;) {
      const ssize_t n = ::recv(Fd, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
      if (read >= DrainShare && Clock::now() < C.Deadline) return;
    }
    Close(Fd);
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

  const TText BusyAnswer = std::make_shared<const std::string>(BusyText);
  int FEpoll;
  int FListener;
  int FStop;
  const TAnswers& FAnswers;
  std::size_t FMaxConnections;
  std::unordered_map<int, TConnection> FConnections;
  std::size_t FServed = 0;
  bool FListening = true;
};

int StopFd = -1;

void OnStopSignal(int) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(StopFd, &one, sizeof one);
}

std::string DefaultUsersFile() {
  // Beside the binary in an installed tree (and in the build tree, which has
  // the same layout): bin/vennick-fingerd and share/vennick/users.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "share/vennick/users";
  return (exe.parent_path().parent_path() / "share" / "vennick" / "users").string();
}

void Usage(std::FILE* To) {
  std::fprintf(To,
               "Usage: %s [--listen ADDR:PORT | --inetd] [--users FILE] [--max-connections N] [--user NAME]\n"
               "A demo finger server (RFC 1288) answering from a plain text users file.\n"
               "\n"
               "  --listen ADDR:PORT     where to listen (default 127.0.0.1:7979; port 0 picks a free one)\n"
               "  --inetd                answer one query on standard input and output, as inetd or a\n"
               "                         systemd socket with Accept=yes starts it\n"
               "  --users FILE           the users file (default: the bundled sample, share/vennick/users)\n"
               "  --max-connections N    connections served at once (default %zu); others are told to\n"
               "                         try again\n"
               "  --user NAME            started as root: the user to serve as once the port is bound\n"
               "                         (default %s); the server never serves as root\n"
               "  -h, --help             show this help\n"
               "      --version          show the version\n"
               "\n"
               "SIGINT or SIGTERM stops the server.\n",
               Program, DefaultMaxConnections, DefaultUser);
}

// Started as root, the server gives up root for good before it reads a byte
// of any client's: the groups, the group and the user of Config.User (DefaultUser
// by default). A user that cannot be had, or is root itself, stops it; so
// does a --user that names someone else when it was not started as root.
bool DropPrivileges(const TConfig& Config, std::string& Error) {
  const std::string name = Config.User.empty() ? DefaultUser : Config.User;
  errno = 0;
  const passwd* pw = ::getpwnam(name.c_str());
  if (::geteuid() != 0) {
    if (Config.User.empty() || (pw != nullptr && pw->pw_uid == ::geteuid())) return true;
    Error = "--user " + name + " needs the server started as root";
    return false;
  }
  if (pw == nullptr) {
    Error = "no user '" + name + "' to serve as";
    return false;
  }
  if (pw->pw_uid == 0) {
    Error = "refusing to serve as root (user '" + name + "')";
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
    Error = "cannot serve as '" + name + "': " + std::strerror(errno);
    return false;
  }
  // Root must be gone for good, not only set aside.
  if (::setuid(0) == 0 || ::geteuid() == 0 || ::getegid() == 0) {
    Error = "refusing to serve as root: root could be taken back";
    return false;
  }
  return true;
}

// inetd and systemd (Accept=yes) hand over one connection as standard input
// and output (a pipe does as well): one query is read from the one and
// answered on the other, then the process ends. Its deadlines are those of
// a connection of the event loop; an alarm ends a client that does not take
// its answer.
int ServeOne(const TAnswers& Answers) {
  ::signal(SIGPIPE, SIG_IGN);
  ::alarm(static_cast<unsigned>((AnswerTime + QueryTime + DrainTime).count() / 1000 + 1));
  const auto queryDeadline = Clock::now() + QueryTime;
  TQueryReader query;
  TText answer;
  char buf[1024];
  while (!answer) {
    const auto left = std::chrono::ceil<milliseconds>(queryDeadline - Clock::now()).count();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (n < 0 || query.Line().empty()) return 0;
      answer = Answers.For(query.Line());
      break;
    }
    switch (query.Take(std::string_view(buf, static_cast<std::size_t>(n)))) {
      case TQueryReader::TState::More:
        break;
      case TQueryReader::TState::Line:
        answer = Answers.For(query.Line());
        break;
      case TQueryReader::TState::TooLong:
        answer = TAnswers::Refused();
        break;
    }
  }
  for (std::size_t sent = 0; sent < answer->size();) {
    const ssize_t n = ::write(STDOUT_FILENO, answer->data() + sent, answer->size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    sent += static_cast<std::size_t>(n);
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

}  // namespace

int main(int argc, char** argv) {
  TConfig config;
  config.UsersFile = DefaultUsersFile();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view Name) -> std::optional<std::string_view> {
      const std::string prefix = std::string(Name) + "=";
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
      if (arg == Name && i + 1 < argc) return std::string_view(argv[++i]);
      if (arg == Name) {
        std::fprintf(stderr, "%s: option '%s' needs a value\n", Program, std::string(Name).c_str());
        std::exit(2);
      }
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
        std::fprintf(stderr, "%s: bad listen address '%s' (expected IPv4-ADDRESS:PORT)\n", Program,
                     std::string(*v).c_str());
        return 2;
      }
    } else if (arg == "--inetd") {
      config.Inetd = true;
    } else if (auto n = value("--user")) {
      config.User = std::string(*n);
      if (config.User.empty()) {
        std::fprintf(stderr, "%s: --user needs a user name\n", Program);
        return 2;
      }
    } else if (auto u = value("--users")) {
      config.UsersFile = std::string(*u);
    } else if (auto m = value("--max-connections")) {
      if (!ParseCount(*m, config.MaxConnections)) {
        std::fprintf(stderr, "%s: bad connection count '%s' (expected a number from 1 to 1000000)\n", Program,
                     std::string(*m).c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "%s: unknown argument '%s'\nTry '%s --help' for more information.\n", Program,
                   std::string(arg).c_str(), Program);
      return 2;
    }
  }

  // The users file is read first, as whoever started the server: a file of
  // root's own may hold the users, and the server reads it once.
  std::string error;
  std::vector<TUser> users = ReadUsers(config.UsersFile, error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
    return 1;
  }
  const TAnswers answers(std::move(users));
  if (config.Inetd) {
    if (!DropPrivileges(config, error)) {
      std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
      return 1;
    }
    return ServeOne(answers);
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
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  std::fprintf(stderr, "%s: listening on %s:%u, %zu users from %s\n", Program, config.Address.c_str(),
               ntohs(address.sin_port), answers.Users(), config.UsersFile.c_str());
  std::fflush(stderr);

  {
    TServer server(listener, StopFd, answers, config.MaxConnections);
    server.Run();
  }
  ::close(listener);
  std::fprintf(stderr, "%s: stopped\n", Program);
  return 0;
}
