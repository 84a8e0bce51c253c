// vennick-fingerd: a small finger server (RFC 1288) for demonstrations and
// for trying the client offline. It answers from a plain text users file and
// never looks at the machine's own accounts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef VENNICK_VERSION
#define VENNICK_VERSION "unknown"
#endif

namespace {

constexpr const char* Program = "vennick-fingerd";
// RFC 1288 sets no bound; a user name plus a forwarding chain fits well
// within this, and anything longer is not a query a person typed.
constexpr std::size_t MaxQueryLine = 512;
// A client that connects and says nothing is let go after this long.
constexpr int IdleMilliseconds = 10000;
constexpr std::size_t MaxConnections = 64;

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

// The users file: blocks of "key: value" lines, one block per user, each
// starting with "login:". Lines starting with '#' are comments; "plan:" may
// repeat, one line of the plan each.
std::vector<TUser> ReadUsers(const std::string& Path, std::string& Error) {
  std::ifstream in(Path);
  if (!in) {
    Error = "cannot read users file " + Path + ": " + std::strerror(errno);
    return {};
  }
  std::vector<TUser> users;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
      Error = Path + ":" + std::to_string(number) + ": expected 'key: value'";
      return {};
    }
    const std::string key = Lower(Trim(std::string_view(text).substr(0, colon)));
    const std::string value = Trim(std::string_view(text).substr(colon + 1));
    if (key == "login") {
      if (value.empty() || value.find_first_of(" @/") != std::string::npos) {
        Error = Path + ":" + std::to_string(number) + ": a login is one word without '@' or '/'";
        return {};
      }
      users.push_back(TUser{value, {}, {}, {}, {}});
      continue;
    }
    if (users.empty()) {
      Error = Path + ":" + std::to_string(number) + ": '" + key + "' before the first 'login:'";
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
      Error = Path + ":" + std::to_string(number) + ": unknown key '" + key + "'";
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

// The answer to one query line (without its line end), RFC 1288 style:
// "" lists the users, "/W" asks for the long form, "user@host" would be
// forwarding, which a demo server does not do.
std::string Answer(const std::vector<TUser>& Users, std::string_view Line) {
  std::string query = Trim(Line);
  bool verbose = false;
  if (query.size() >= 2 && query[0] == '/' && (query[1] == 'W' || query[1] == 'w') &&
      (query.size() == 2 || query[2] == ' ' || query[2] == '\t')) {
    verbose = true;
    query = Trim(std::string_view(query).substr(2));
  }
  if (query.find('@') != std::string::npos) return "Finger forwarding is not offered here.\r\n";
  if (query.empty()) {
    if (!verbose) return ListUsers(Users);
    std::string out;
    for (std::size_t i = 0; i < Users.size(); ++i) out += (i ? "\r\n" : "") + Describe(Users[i], true);
    return out;
  }
  const auto found = Find(Users, query);
  if (found.empty()) return "No such user: " + Printable(query) + "\r\n";
  std::string out;
  for (std::size_t i = 0; i < found.size(); ++i) out += (i ? "\r\n" : "") + Describe(*found[i], verbose);
  return out;
}

void SendAll(int Fd, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t n = ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Waits for Fd to be readable; false when the server stops or the time runs out.
bool Readable(int Fd, int StopFd, int Milliseconds) {
  pollfd p[2] = {{Fd, POLLIN, 0}, {StopFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, Milliseconds);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && p[1].revents == 0;
  }
}

void Serve(int Fd, int StopFd, const std::vector<TUser>& Users) {
  std::string line;
  bool complete = false;
  bool tooLong = false;
  while (!complete && !tooLong) {
    if (!Readable(Fd, StopFd, IdleMilliseconds)) break;
    char buf[1024];
    const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The client closed its side without a line end: what it sent is its query.
      complete = !line.empty();
      break;
    }
    line.append(buf, static_cast<std::size_t>(n));
    const auto lf = line.find('\n');
    if (lf != std::string::npos) {
      line.resize(lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      complete = true;
    }
    if (line.size() > MaxQueryLine) tooLong = true;
  }
  if (tooLong)
    SendAll(Fd, "Query refused: longer than " + std::to_string(MaxQueryLine) + " bytes.\r\n");
  else if (complete)
    SendAll(Fd, Answer(Users, line));
  // Close our side first and read what the client still sends, so that
  // unread bytes never turn the close into a reset that eats the answer.
  ::shutdown(Fd, SHUT_WR);
  char sink[1024];
  while (Readable(Fd, StopFd, 1000) && ::recv(Fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(Fd);
}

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
               "Usage: %s [--listen ADDR:PORT] [--users FILE]\n"
               "A demo finger server (RFC 1288) answering from a plain text users file.\n"
               "\n"
               "  --listen ADDR:PORT  where to listen (default 127.0.0.1:7979; port 0 picks a free one)\n"
               "  --users FILE        the users file (default: the bundled sample, share/vennick/users)\n"
               "  -h, --help          show this help\n"
               "      --version       show the version\n"
               "\n"
               "SIGINT or SIGTERM stops the server.\n",
               Program);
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

struct TWorker {
  std::thread Thread;
  std::atomic<bool> Done{false};
};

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
    } else {
      std::fprintf(stderr, "%s: unknown argument '%s'\nTry '%s --help' for more information.\n", Program,
                   std::string(arg).c_str(), Program);
      return 2;
    }
  }

  std::string error;
  const std::vector<TUser> users = ReadUsers(config.UsersFile, error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", Program, error.c_str());
    return 1;
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config.Port);
  inet_pton(AF_INET, config.Address.c_str(), &address.sin_addr);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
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
               ntohs(address.sin_port), users.size(), config.UsersFile.c_str());
  std::fflush(stderr);

  std::list<TWorker> workers;
  auto reap = [&] {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->Done) {
        ++it;
        continue;
      }
      it->Thread.join();
      it = workers.erase(it);
    }
  };
  while (Readable(listener, StopFd, -1)) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reap();
    if (workers.size() >= MaxConnections) {
      SendAll(fd, "Too many queries at once; try again shortly.\r\n");
      ::close(fd);
      continue;
    }
    TWorker& w = workers.emplace_back();
    w.Thread = std::thread([fd, &users, &w] {
      Serve(fd, StopFd, users);
      w.Done = true;
    });
  }

  // The stop event wakes every connection's wait too; each closes its socket.
  ::close(listener);
  for (TWorker& w : workers) w.Thread.join();
  std::fprintf(stderr, "%s: stopped\n", Program);
  return 0;
}
