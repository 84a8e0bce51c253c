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
#include <netinet/in.h>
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

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* Program = "vennick-fingerd";
// RFC 1288 sets no bound; a user name plus a forwarding chain fits well
// within this, and anything longer is not a query a person typed.
constexpr std::size_t MaxQueryLine = 512;
// The whole query line must be in by then, however it trickles in.
constexpr milliseconds QueryTime{5000};
// For the answer to leave, should the client not read it.
constexpr milliseconds AnswerTime{10000};
// What the client sends after our half-close is read for this long at most.
constexpr milliseconds DrainTime{1000};
constexpr std::size_t DefaultMaxConnections = 512;
// A users file is a few people; these bounds keep a wrong path (a device, a
// log file) from filling the memory.
constexpr std::size_t MaxUsersFileSize = 1024 * 1024;
constexpr std::size_t MaxUsersLine = 1024;

const std::string BusyText = "Too many queries at once; try again shortly.\r\n";

struct TUser {
  std::string Login;
  std::string Name;
  std::string Office;
  std::string Phone;
  std::vector<std::string> Plan;
};

struct TConfig {
  std::string Address = "127.0.0.1";
  std::uint16_t Port = 7979;
  std::string UsersFile;
  std::size_t MaxConnections = DefaultMaxConnections;
};

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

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

// The users file: blocks of "key: value" lines, one block per user, each
// starting with "login:". Lines starting with '#' are comments; "plan:" may
// repeat, one line of the plan each.
std::vector<TUser> ReadUsers(const std::string& Path, std::string& Error) {
  std::string all;
  if (!ReadUsersFile(Path, all, Error)) return {};
  std::vector<TUser> users;
  int number = 0;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t lf = std::min(all.find('\n', start), all.size());
    const std::string_view line = std::string_view(all).substr(start, lf - start);
    start = lf + 1;
    ++number;
    const std::string where = Path + ":" + std::to_string(number) + ": ";
    if (line.size() > MaxUsersLine) {
      Error = where + "a line longer than " + std::to_string(MaxUsersLine) + " bytes";
      return {};
    }
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
      Error = where + "expected 'key: value'";
      return {};
    }
    const std::string key = Lower(Trim(std::string_view(text).substr(0, colon)));
    const std::string value = Trim(std::string_view(text).substr(colon + 1));
    if (key == "login") {
      if (value.empty() || value.find_first_of(" @/") != std::string::npos) {
        Error = where + "a login is one word without '@' or '/'";
        return {};
      }
      users.push_back(TUser{value, {}, {}, {}, {}});
      continue;
    }
    if (users.empty()) {
      Error = where + "'" + key + "' before the first 'login:'";
      return {};
    }
    TUser& u = users.back();
    if (key == "name") {
      u.Name = value;
    } else if (key == "office") {
      u.Office = value;
    } else if (key == "phone") {
      u.Phone = value;
    } else if (key == "plan") {
      u.Plan.push_back(value);
    } else {
      Error = where + "unknown key '" + key + "'";
      return {};
    }
  }
  return users;
}

std::string Pad(std::string s, std::size_t Width) {
  if (s.size() < Width) s.append(Width - s.size(), ' ');
  return s;
}

// What the client typed, echoed back in a refusal, kept to printable ASCII.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::string ListUsers(const std::vector<TUser>& Users) {
  std::string out = Pad("Login", 10) + Pad("Name", 22) + "Office\r\n";
  for (const TUser& u : Users) out += Trim(Pad(u.Login, 10) + Pad(u.Name, 22) + u.Office) + "\r\n";
  return out;
}

std::string Describe(const TUser& u, bool Long) {
  std::string out = Pad("Login: " + u.Login, 34) + "Name: " + u.Name + "\r\n";
  if (!u.Office.empty() || !u.Phone.empty())
    out += Trim(Pad("Office: " + u.Office, 34) + (u.Phone.empty() ? "" : "Phone: " + u.Phone)) + "\r\n";
  if (!Long) return out;
  if (u.Plan.empty()) return out + "No Plan.\r\n";
  out += "Plan:\r\n";
  for (const std::string& line : u.Plan) out += line + "\r\n";
  return out;
}

// A user name matches its login exactly, or any word of the real name
// whatever its case, the way finger(1) finds people by name.
std::vector<const TUser*> Find(const std::vector<TUser>& Users, const std::string& Name) {
  std::vector<const TUser*> found;
  for (const TUser& u : Users)
    if (u.Login == Name) found.push_back(&u);
  if (!found.empty()) return found;
  const std::string wanted = Lower(Name);
  for (const TUser& u : Users) {
    bool match = Lower(u.Login) == wanted;
    std::size_t start = 0;
    const std::string name = Lower(u.Name);
    while (!match && start < name.size()) {
      const std::size_t end = std::min(name.find(' ', start), name.size());
      match = name.compare(start, end - start, wanted) == 0 && end > start;
      start = end + 1;
    }
    if (match) found.push_back(&u);
  }
  return found;
}

// One query line (without its line end), RFC 1288 style: "" asks for the
// list of users, "/W" for the long form, "user@host" would be forwarding,
// which a demo server does not do.
struct TQuery {
  bool Verbose = false;
  std::string Name;
};

TQuery ParseQuery(std::string_view Line) {
  TQuery q;
  q.Name = Trim(Line);
  if (q.Name.size() >= 2 && q.Name[0] == '/' && (q.Name[1] == 'W' || q.Name[1] == 'w') &&
      (q.Name.size() == 2 || q.Name[2] == ' ' || q.Name[2] == '\t')) {
    q.Verbose = true;
    q.Name = Trim(std::string_view(q.Name).substr(2));
  }
  return q;
}

std::string Answer(const std::vector<TUser>& Users, const TQuery& Query) {
  if (Query.Name.find('@') != std::string::npos) return "Finger forwarding is not offered here.\r\n";
  if (Query.Name.empty()) {
    if (!Query.Verbose) return ListUsers(Users);
    std::string out;
    for (std::size_t i = 0; i < Users.size(); ++i) out += (i ? "\r\n" : "") + Describe(Users[i], true);
    return out;
  }
  const auto found = Find(Users, Query.Name);
  if (found.empty()) return "No such user: " + Printable(Query.Name) + "\r\n";
  std::string out;
  for (std::size_t i = 0; i < found.size(); ++i) out += (i ? "\r\n" : "") + Describe(*found[i], Query.Verbose);
  return out;
}

using TText = std::shared_ptr<const std::string>;

// The answers, with the two lists made once and shared by every connection
// that asks for them: they are the large ones.
class TAnswers {
 public:
  explicit TAnswers(std::vector<TUser> Users)
      : FUsers(std::move(Users)),
        FList(std::make_shared<const std::string>(Answer(FUsers, TQuery{false, {}}))),
        FLongList(std::make_shared<const std::string>(Answer(FUsers, TQuery{true, {}}))) {}

  TText For(std::string_view Line) const {
    const TQuery q = ParseQuery(Line);
    if (q.Name.empty()) return q.Verbose ? FLongList : FList;
    return std::make_shared<const std::string>(Answer(FUsers, q));
  }
  std::size_t Users() const { return FUsers.size(); }

 private:
  std::vector<TUser> FUsers;
  TText FList;
  TText FLongList;
};

const TText RefusedText =
    std::make_shared<const std::string>("Query refused: longer than " + std::to_string(MaxQueryLine) + " bytes.\r\n");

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
    std::string Line;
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
    for (;;) {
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
        Drain(Fd);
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
        if (n == 0 && !C.Line.empty())
          Answer(Fd, C, FAnswers.For(C.Line));
        else
          Close(Fd);
        return;
      }
      C.Line.append(buf, static_cast<std::size_t>(n));
      const auto lf = C.Line.find('\n');
      if (lf != std::string::npos) {
        C.Line.resize(lf);
        if (!C.Line.empty() && C.Line.back() == '\r') C.Line.pop_back();
        Answer(Fd, C, C.Line.size() > MaxQueryLine ? RefusedText : FAnswers.For(C.Line));
        return;
      }
      if (C.Line.size() > MaxQueryLine) {
        Answer(Fd, C, RefusedText);
        return;
      }
    }
  }

  void Answer(int Fd, TConnection& C, TText Text) {
    C.Phase = TPhase::Answer;
    C.Line = std::string();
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

  void Drain(int Fd) {
    char sink[4096];
    for (;;) {
      const ssize_t n = ::recv(Fd, sink, sizeof sink, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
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
               "Usage: %s [--listen ADDR:PORT] [--users FILE] [--max-connections N]\n"
               "A demo finger server (RFC 1288) answering from a plain text users file.\n"
               "\n"
               "  --listen ADDR:PORT     where to listen (default 127.0.0.1:7979; port 0 picks a free one)\n"
               "  --users FILE           the users file (default: the bundled sample, share/vennick/users)\n"
               "  --max-connections N    connections served at once (default %zu); others are told to\n"
               "                         try again\n"
               "  -h, --help             show this help\n"
               "      --version          show the version\n"
               "\n"
               "SIGINT or SIGTERM stops the server.\n",
               Program, DefaultMaxConnections);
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

  std::string error;
  std::vector<TUser> users = ReadUsers(config.UsersFile, error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
    return 1;
  }
  const TAnswers answers(std::move(users));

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
