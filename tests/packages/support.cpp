#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pkgtest {

Bytes ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + Path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream out(Path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!out) throw std::runtime_error("cannot write " + Path);
}

void WriteFile(const std::string& Path, const std::string& Text) { WriteFile(Path, Bytes(Text.begin(), Text.end())); }

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vennick-pkg-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

HostRun RunHost(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
  ScratchDir dir;
  const std::string out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv{VENNICK_HOST};
  argv.insert(argv.end(), Args.begin(), Args.end());
  std::vector<std::string> envv{"LC_ALL=C"};
  // The sanitizers' settings of the suite hold for the host too.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
    if (const char* v = std::getenv(keep)) envv.push_back(std::string(keep) + "=" + v);
  for (const auto& e : Env) {
    if (e.rfind("LC_ALL=", 0) == 0)
      envv.front() = e;
    else
      envv.push_back(e);
  }
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  for (auto& e : envv) cenv.push_back(e.data());
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);

  HostRun run;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Exited = WIFEXITED(status);
  run.Status = run.Exited ? WEXITSTATUS(status) : -1;
  const Bytes o = ReadFile(out), e = ReadFile(err);
  run.Out.assign(o.begin(), o.end());
  run.Err.assign(e.begin(), e.end());
  return run;
}

const std::vector<PackageCase>& Packages() {
  static const std::vector<PackageCase> cases = {
      {3, "vennickpkg3", "vcl30", 0x40000002, false, false},
      {4, "vennickpkg4", "vcl40", 0x4C000001, true, false},
      {5, "vennickpkg5", "vcl50", 0x4C000001, true, true},
  };
  return cases;
}

std::string CaseName(const PackageCase& C) { return C.Name; }

std::vector<TResource> ResourcesOf(const std::string& Path) {
  std::vector<TResource> all;
  AnsiString error;
  if (!ReadModuleResources(Path, all, error)) throw std::runtime_error(Path + ": " + error);
  return all;
}

const TResource& Resource(const std::vector<TResource>& All, Word Type, const std::string& Name) {
  const TResource* r = FindResource(All, TResId::Of(Type), TResId::Of(Name));
  if (r == nullptr) throw std::runtime_error("no resource " + Name);
  return *r;
}

const TResource& Resource(const std::vector<TResource>& All, Word Type, Word Number) {
  const TResource* r = FindResource(All, TResId::Of(Type), TResId::Of(Number));
  if (r == nullptr) throw std::runtime_error("no resource #" + std::to_string(Number));
  return *r;
}

std::uint16_t Le16(const Bytes& D, std::size_t At) { return static_cast<std::uint16_t>(D.at(At) | D.at(At + 1) << 8); }

std::uint32_t Le32(const Bytes& D, std::size_t At) {
  return static_cast<std::uint32_t>(Le16(D, At)) | static_cast<std::uint32_t>(Le16(D, At + 2)) << 16;
}

}  // namespace pkgtest
