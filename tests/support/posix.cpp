// The suites' view beneath the platform headers, on the POSIX backend.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "internal.h"
#include "support/backend.h"
#include "support/posix_process.h"

namespace testkit {

bool UnderWine() { return false; }

// Returns an empty text once the pipe exists. A path that is already taken makes mkfifo fail, so a
// leftover file is reported as a reason as well.
std::string CannotMakeFifo(const std::string& Path) {
  if (mkfifo(Path.c_str(), 0600) == 0) return "";
  return "cannot make a named pipe at " + Path + ": " + std::strerror(errno);
}

// Counts the entries of /proc/self/fd, or gives -1 when it cannot be listed. With 0, 1 and 2 open,
// the loop sees four entries, since opendir holds a descriptor too, and the result is 3.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

namespace {

// The mapping that holds Address, in /proc/self/smaps: a line of its range
// ("start-end perms ..."), then its fields, VmFlags last; "hg" there is the
// hint for large pages, which a kernel built without them does not know.
int AdvisedAt(const void* Address) {
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return -1;
  const auto at = reinterpret_cast<std::uintptr_t>(Address);
  bool inside = false;
  // Stays -1 when no mapping holds the address or its VmFlags line is never reached; otherwise it
  // becomes 0 or 1, which also ends the loop.
  int advised = -1;
  char line[512];
  while (advised < 0 && std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long start = 0, end = 0;
    // Only a range line yields two numbers. A field such as "AnonHugePages:" starts with a hex
    // digit but has no dash after it, so it gives one at most and leaves inside as it was.
    if (std::sscanf(line, "%lx-%lx", &start, &end) == 2) {
      inside = start <= at && at < end;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      advised = std::strstr(line, " hg") != nullptr ? 1 : 0;
    }
  }
  std::fclose(smaps);
  return advised;
}

// Whether the hint shows where it was given: an emulator (qemu-user) takes
// madvise and passes nothing on to the kernel.
bool HintShows() {
  const std::size_t length = std::size_t{4} << 20;
  void* probe = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  // Success of madvise alone proves nothing under an emulator, so the flag is read back from the
  // kernel's own table before the probe is unmapped.
  const bool shows = madvise(probe, length, MADV_HUGEPAGE) == 0 && AdvisedAt(probe) == 1;
  munmap(probe, length);
  return shows;
}

}  // namespace

// 1 when the hint is set on the mapping of Address, 0 when it is not, -1 when this system cannot
// tell. The probe runs once, on the first call that gets past the check of the sysfs folder, and
// its answer is kept for the whole process.
int LargePagesAdvised(const void* Address) {
  if (access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0) return -1;
  static const bool shows = HintShows();
  return shows ? AdvisedAt(Address) : -1;
}

// The report travels through a pipe. An empty result can also mean that the pipe or the fork
// failed, so a Body that has to be told apart from these must return some text.
std::string posix_process::InChildProcess(const std::function<std::string()>& Body) {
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
    // A pipe may take less than it is offered, so the rest is sent again from where the last write
    // stopped.
    while (done < report.size()) {
      const ssize_t n = write(out[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit skips the exit handlers, the static destructors and the flushing of stdio buffers
    // copied from the parent, which would otherwise run or be written twice.
    _exit(0);
  }
  // The parent's copy of the writing end has to go first: while it is open, the read below never
  // sees the end of the data.
  close(out[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // Reaped only after the pipe is drained. Waiting first would hang on a report larger than the
  // pipe holds, with the child stuck in write.
  waitpid(pid, &status, 0);
  return report;
}

namespace {

// The files of a resolver of the test's own, in a private temporary folder:
// the hosts file given, a name service switch that knows no source of host
// names beyond it, and a resolver configuration that names no server beyond
// the loopback, so that nothing is asked of the machine's name server.
class TOwnResolver {
 public:
  explicit TOwnResolver(const std::string& Hosts) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vennick-resolver-XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name afterwards. On failure FDir
    // stays empty, which tells the destructor that there is no folder to remove, and FOk stays
    // false.
    if (mkdtemp(dir.data()) == nullptr) return;
    FDir = dir;
    // Stops at the first file that fails; Enter then refuses to mount anything.
    FOk = Write("hosts", Hosts, "/etc/hosts") && Write("nsswitch.conf", "hosts: files\n", "/etc/nsswitch.conf") &&
          Write("resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n", "/etc/resolv.conf");
  }
  ~TOwnResolver() {
    // The files go before the folder, because rmdir removes only an empty one.
    for (const auto& [file, target] : Targets) unlink(file.c_str());
    if (!FDir.empty()) rmdir(FDir.c_str());
  }
  TOwnResolver(const TOwnResolver&) = delete;
  TOwnResolver& operator=(const TOwnResolver&) = delete;

  // In a child process that has just been made (only system calls): a mount
  // namespace of its own, where the three files stand in for the system's.
  // Why not, or nullptr.
  const char* Enter() const {
    if (!FOk) return "cannot write the resolver's files";
    // The first call needs privileges. Without them, a user namespace made in the same step gives
    // the child the rights to mount inside its own mount namespace.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no private mount namespace";
    // Where mounts are shared, the binds below would spread to the namespace that the child came
    // from; private ones stay with the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
    // A bind mount covers the system's file without changing it, and needs the target to exist
    // already.
    for (const auto& [file, target] : Targets)
      if (mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return "cannot mount a resolver file";
    // A running name service cache would answer in the system's stead.
    struct stat cache;
    // Without that folder there is nothing to hide. Otherwise an empty tmpfs covers it, so that
    // the C library finds no socket of the cache there.
    if (stat("/run/nscd", &cache) == 0 && S_ISDIR(cache.st_mode) &&
        mount("none", "/run/nscd", "tmpfs", 0, "size=16k") != 0)
      return "cannot hide the name service cache";
    return nullptr;
  }

 private:
  bool Write(const char* Name, const std::string& Text, const char* Target) {
    const std::string path = FDir + "/" + Name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Noted as soon as the file exists, before the write, so that the destructor also removes a
    // file that was only partly written.
    Targets.emplace_back(path, Target);
    const bool written = write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    close(fd);
    return written;
  }

  std::string FDir;
  bool FOk = false;
  // Each file written, with the system path it stands in for. The targets are plain pointers and
  // must outlive the object, as string literals do.
  std::vector<std::pair<std::string, const char*>> Targets;
};

}  // namespace

// Looks for the client's end of the connection, whose remote port is Port; on the server's end
// Port is the local one. The first established match counts, whatever its address.
long posix_process::UnreadFrom(std::uint16_t Port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // Ports stand in hex after the address: "0100007F:1F90" ends in 1F90, which is 8080. A line
    // too short to hold one is passed over.
    if (remote.size() < 5 || std::stoul(remote.substr(remote.size() - 4), nullptr, 16) != Port) continue;
    if (state != "01") continue;  // established
    // The field is the send queue, a colon and the receive queue, both in hex: "00000000:00000010"
    // means 16 bytes unread.
    return static_cast<long>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
  }
  return -1;
}

bool posix_process::AwaitAllRead(std::uint16_t Port) {
  for (int i = 0; i < 10000; ++i) {
    // The -1 for a connection that does not exist yet is not 0 either, so the loop waits for it to
    // appear as well.
    if (UnreadFrom(Port) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string WithHostsFile(const std::string& Hosts, const std::function<std::string()>& Body) {
  // Made in the parent, which returns only after the child has been reaped, so the files last as
  // long as the child needs them. The child leaves through _exit and never runs this destructor.
  const TOwnResolver resolver(Hosts);
  return posix_process::InChildProcess([&]() -> std::string {
    // The prefix "SKIP " tells a missing ability of the machine from a report of Body;
    // CannotGiveHostsFile counts on its five characters.
    if (const char* why = resolver.Enter()) return std::string("SKIP ") + why + ": " + std::strerror(errno);
    return Body();
  });
}

std::string CannotGiveHostsFile() {
  // Tried once with a child that only answers "ok", then remembered. "SKIP no private mount
  // namespace: ..." loses its first five characters and becomes the reason; an empty report means
  // that the child never answered.
  static const std::string why = [] {
    const std::string report = WithHostsFile("", [] { return std::string("ok"); });
    return report == "ok" ? std::string() : report.empty() ? std::string("the probe died") : report.substr(5);
  }();
  return why;
}

std::string WithPrivateNetwork(const std::function<std::string()>& Body) {
  return posix_process::InChildProcess([&]() -> std::string {
    // As with the mounts, a user namespace is the second choice when the process lacks the
    // privilege.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return std::string("SKIP no private network namespace: ") + std::strerror(errno);
    // This socket carries no data; it is only the handle that the interface calls below need.
    const int fd = ::socket(PF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    // A new network namespace starts with its loopback down. The flags are read first and added
    // to, so that the others keep their values.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0 &&
                    (lo.ifr_flags |= IFF_UP | IFF_RUNNING, ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
    // Kept before close, which may change errno.
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!up) return std::string("SKIP cannot bring the private loopback up: ") + std::strerror(error);
    // The setting belongs to the network namespace, so the machine's own connections keep theirs.
    // With a single repeat of the SYN, an attempt that gets no answer fails after seconds instead
    // of minutes.
    const int retries = open("/proc/sys/net/ipv4/tcp_syn_retries", O_WRONLY | O_CLOEXEC);
    const bool set = retries >= 0 && write(retries, "1\n", 2) == 2;
    if (retries >= 0) close(retries);
    if (!set) return std::string("SKIP cannot shorten the connection time-out: ") + std::strerror(errno);
    return Body();
  });
}

bool WaitUntilQueued(HWND Wnd, std::uint32_t Msg) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls, since the message is queued by another thread while this one only watches. The queue is
  // looked at before the clock, so a message already there succeeds at once.
  while (!posix::MessageQueued(Wnd, Msg)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

constexpr auto Watchdog = std::chrono::seconds(60);

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
// Anything else is -1.
int StatusOf(int WaitStatus) {
  if (WIFEXITED(WaitStatus)) return WEXITSTATUS(WaitStatus);
  if (WIFSIGNALED(WaitStatus)) return 128 + WTERMSIG(WaitStatus);
  return -1;
}

// The environment for a child, made before fork: the child of a threaded
// process may only call what is safe after fork.
std::vector<std::string> Environment(const std::vector<std::string>& Settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // The locale of whoever runs the tests is left out, so that the child's messages do not depend
    // on it.
    if (entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=")) continue;
    env.emplace_back(entry);
  }
  // Added before the settings are applied, so that a test can still override it with an LC_ALL of
  // its own.
  env.emplace_back("LC_ALL=C");
  for (const std::string& s : Settings) {
    // A setting has the form NAME=value. The name is compared with its equals sign, so "LANG=de"
    // replaces LANG but leaves LANGUAGE alone; of two settings with the same name the later one
    // wins.
    const std::string name = s.substr(0, s.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(s);
  }
  return env;
}

// Opens a device for one of the sinks; -1 for the others.
int OpenSink(TSink Sink) {
  if (Sink == TSink::Null) return open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Every write to /dev/full fails with ENOSPC, which shows how a program copes with a full disk.
  if (Sink == TSink::Full) return open("/dev/full", O_WRONLY | O_CLOEXEC);
  return -1;
}

}  // namespace

namespace posix_process {

// Also used for the environment, which has the same form. The closing null pointer is how execve
// finds the end; the const_cast only meets its signature.
std::vector<char*> Argv(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads both pipes until both are closed, then reaps the child.
TProcessResult Collect(pid_t Pid, int OutFd, int ErrFd, const std::function<void(const std::string&)>& OnOut) {
  TProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() + Watchdog;
  pollfd p[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
  std::string* sinks[2] = {&r.Out, &r.Err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    // Wakes at least once a second, so that the deadline is checked even when the child writes
    // nothing.
    const int n = poll(p, 2, 1000);
    // After an interrupted poll the revents are not to be relied on, so they are not looked at.
    if (n < 0 && errno == EINTR) continue;
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      // The loop goes on after the kill: the pipes close when the child is gone, and what it wrote
      // before is still collected.
      kill(Pid, SIGKILL);
      killed = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = read(p[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
        if (i == 0 && OnOut) OnOut(r.Out);
      } else if (got == 0 || errno != EINTR) {
        // End of file or a real error. poll ignores an entry whose descriptor is negative, so the
        // other pipe can be followed alone.
        close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(Pid, &status, 0);
  // Tells a program that exits with 137 from one that was killed, since Status is 137 for both.
  r.Exited = WIFEXITED(status);
  r.Status = StatusOf(status);
  return r;
}

}  // namespace posix_process

using posix_process::Argv;
using posix_process::Collect;

std::string CannotGive(TSink) { return {}; }

// Whatever allocates memory is prepared before the fork; between fork and execve the child makes
// little more than system calls, as a child of a threaded process must. Set-up errors throw, while
// a child that cannot start its program ends with 127.
TProcessResult RunProcess(const std::vector<std::string>& Args, const TProcessOptions& Options) {
  if (Options.Stdout == TSink::Terminal) throw std::logic_error("a terminal for standard error only");
  int out[2], err[2];
  // Close-on-exec drops the child's original pipe ends at execve. The copies made by dup2 do not
  // inherit the flag and stay open as its standard streams.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int terminal = -1, slave = -1;
  if (Options.Stderr == TSink::Terminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) throw std::runtime_error("pty");
    slave = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("pty slave");
  }
  std::vector<char*> argv = Argv(Args);
  std::vector<std::string> envStrings = Environment(Options.Env);
  // envp points into envStrings, which therefore has to stay alive and unchanged until the fork.
  std::vector<char*> envp = Argv(envStrings);
  const int stdoutSink = OpenSink(Options.Stdout), stderrSink = OpenSink(Options.Stderr);
  std::optional<TOwnResolver> resolver;
  if (Options.Hosts) resolver.emplace(*Options.Hosts);
  const pid_t pid = fork();
  if (pid == 0) {
    if (resolver && resolver->Enter() != nullptr) _exit(127);
    const int stdoutFd = Options.Stdout == TSink::Pipe ? out[1] : stdoutSink;
    const int stderrFd = Options.Stderr == TSink::Pipe       ? err[1]
                         : Options.Stderr == TSink::Terminal ? slave
                                                             : stderrSink;
    // Standard input is at its end from the start, so the program never waits for the terminal of
    // the test run.
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    // A closed sink has the descriptor -1: nothing is copied, and the inherited stream is closed
    // on the next line.
    if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
    if (Options.Stdout == TSink::Closed) close(STDOUT_FILENO);
    if (stderrFd >= 0) dup2(stderrFd, STDERR_FILENO);
    if (Options.Stderr == TSink::Closed) close(STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  for (int fd : {stdoutSink, stderrSink, slave})
    if (fd >= 0) close(fd);
  // Collect waits for the end of both pipes, which cannot come while the parent still holds their
  // writing ends.
  close(out[1]);
  close(err[1]);
  if (pid < 0) throw std::runtime_error("fork");
  // With a terminal for standard error nothing is written to the error pipe; it ends at execve,
  // and r.Err is filled from the terminal afterwards.
  TProcessResult r = Collect(pid, out[0], err[0], Options.OnOut);
  if (terminal >= 0) {
    // Whatever the child wrote on the terminal is waiting on the master side.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (;;) {
      const ssize_t got = read(terminal, buf, sizeof buf);
      // Ends when nothing is left to read or when the master reports an error because the slave
      // side is closed.
      if (got <= 0) break;
      r.Err.append(buf, static_cast<std::size_t>(got));
    }
    close(terminal);
  }
  return r;
}

// Each descriptor with what it leads to, and each thread.
std::string ProcessResources() {
  std::string all;
  for (const char* dir : {"/proc/self/fd", "/proc/self/task"}) {
    std::vector<std::string> names;
    DIR* d = opendir(dir);
    if (d == nullptr) return "cannot list " + std::string(dir);
    while (dirent* e = readdir(d)) {
      // readlink adds no terminating zero. The zeroed buffer and the size less one supply it, also
      // for a target that is cut short.
      char target[256] = {};
      const std::string path = std::string(dir) + "/" + e->d_name;
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      names.push_back(std::string(e->d_name) + (n > 0 ? std::string("->") + target : ""));
    }
    closedir(d);
    // The folder's order is not fixed; sorted, two snapshots can be compared as plain text.
    std::sort(names.begin(), names.end());
    all += std::string(dir) + ":";
    for (const std::string& n : names) all += " " + n;
    all += "\n";
  }
  return all;
}

const void* CallTarget(const void* Routine) { return Routine; }

std::string CannotGiveLocale() { return {}; }

std::string CannotLoadFromDeepPaths() { return {}; }

// A module here is a library that the dynamic loader has mapped.
bool FileIsMapped(const std::string& Path) {
  // RTLD_NOLOAD gives a handle only for a library that is already mapped and never loads one. The
  // handle counts as a reference, which dlclose gives back.
  void* h = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

// The C library's message catalogues, and so LoadResourceModule, go by the
// environment.
TLocaleScope::TLocaleScope(const char* Locale) {
  // LC_ALL outranks both of these; with them gone, it alone decides.
  for (const char* v : {"LC_MESSAGES", "LANG"}) unsetenv(v);
  setenv("LC_ALL", Locale, 1);
}

// Earlier values are not kept: after the scope all three variables are unset.
TLocaleScope::~TLocaleScope() { unsetenv("LC_ALL"); }

namespace raw {

namespace {
int Fd(TSocket S) { return static_cast<int>(S); }

sockaddr_in Loopback(std::uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  return a;
}
}  // namespace

// Port is only an output. The socket is bound to port 0, which makes the kernel choose a free one,
// and getsockname reads back which it was.
TSocket ListenOnLoopback(std::uint16_t& Port, int Backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, Backlog) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

TSocket Accept(TSocket Listen) {
  const int fd = accept4(Fd(Listen), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? NoSocket : fd;
}

// The connect call returns at once and poll waits for the outcome. Made is false when nothing
// happened within the time; the socket is returned all the same, still connecting, and the caller
// has to close it.
TSocket StartConnect(std::uint16_t Port, int Milliseconds, bool& Made) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(Port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLOUT, 0};
  Made = poll(&p, 1, Milliseconds) > 0;
  return fd;
}

// 1 when A has something to read or has ended, 2 when only B has, 0 on time-out or error. A
// negative time waits without limit, and B may be NoSocket.
int WaitReadable(TSocket A, TSocket B, int Milliseconds) {
  pollfd p[2] = {{Fd(A), POLLIN, 0}, {Fd(B), POLLIN, 0}};
  const nfds_t count = B == NoSocket ? 1 : 2;
  for (;;) {
    int n = poll(p, count, Milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    return p[0].revents ? 1 : 2;
  }
}

int WaitWritable(TSocket S, TSocket Stop, int Milliseconds) {
  pollfd p[2] = {{Fd(S), POLLOUT, 0}, {Fd(Stop), POLLIN, 0}};
  for (;;) {
    const int n = poll(p, 2, Milliseconds);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    // Stop comes before the socket's own state, so that a socket that is writable all the time
    // cannot hold up the end of the server.
    if (p[1].revents) return 2;
    return (p[0].revents & (POLLERR | POLLHUP)) ? -1 : 1;
  }
}

long Receive(TSocket S, char* Buffer, std::size_t Length) { return ::recv(Fd(S), Buffer, Length, 0); }
// MSG_NOSIGNAL turns a write to a connection the client has closed into an error; the SIGPIPE it
// would raise otherwise ends the whole test program.
long Send(TSocket S, const char* Data, std::size_t Length) { return ::send(Fd(S), Data, Length, MSG_NOSIGNAL); }

long SendNow(TSocket S, const char* Data, std::size_t Length) {
  const long n = ::send(Fd(S), Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT);
  // 0 means no room just now, try again; a negative result means that the connection is lost.
  return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : n;
}

void SetReceiveBuffer(TSocket S, int Bytes) { setsockopt(Fd(S), SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof Bytes); }

// The kernel tells how much of what was sent is still queued (SIOCOUTQ): it
// is waited for to the last byte, five seconds at most.
void WaitUntilSent(TSocket S, TSocket Stop) {
  for (int i = 0; i < 5000; ++i) {
    int unsent = 0;
    if (ioctl(Fd(S), SIOCOUTQ, &unsent) != 0 || unsent == 0) return;
    pollfd p{Fd(Stop), POLLIN, 0};
    // Waiting on Stop for a millisecond is also the pause between two looks at the queue.
    if (poll(&p, 1, 1) > 0) return;
  }
}
void ShutdownSend(TSocket S) { shutdown(Fd(S), SHUT_WR); }

void ResetOnClose(TSocket S) {
  // Lingering switched on with a time of zero makes close send a reset and discard what is still
  // queued, hence the wait for the queue to empty before it.
  linger l{1, 0};
  setsockopt(Fd(S), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Close(TSocket S) { close(Fd(S)); }

}  // namespace raw
}  // namespace testkit
