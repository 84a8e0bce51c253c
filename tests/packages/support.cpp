/*
 * Reads and writes the suites' files, makes their scratch directories, runs the host, and holds
 * the table of packages that the parameterized tests go through. A file that cannot be opened, a
 * package that cannot be read or a resource that is not found throws, so a test stops there.
 * DamagedFiles adds its own cases to those of FormatDamagedFiles, all with paths that hold only
 * while the ScratchDir lives.
 */
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "support/backend.h"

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

// Written in binary mode like any other data, so a line end stays the single byte it is in Text.
void WriteFile(const std::string& Path, const std::string& Text) { WriteFile(Path, Bytes(Text.begin(), Text.end())); }

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name is taken, and another is tried; other failures
  // throw from it at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto dir = base / ("vennick-pkg-" + std::to_string(random() % 1000000000u));
    // Made here or not at all: another test's directory is never taken.
    if (std::filesystem::create_directory(dir)) {
      // Forward slashes on every system, to match the "/" that operator/ adds.
      FPath = dir.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure without throwing, as a destructor must not; what
  // cannot be removed stays behind.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

HostRun RunHost(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
  std::vector<std::string> argv{VENNICK_HOST};
  argv.insert(argv.end(), Args.begin(), Args.end());
  const testkit::TProcessResult r = testkit::RunProcess(argv, {Env});
  return {r.Exited, r.Status, r.Out, r.Err};
}

// Built on the first call, so it is ready even when test suites are registered during static
// initialization. The last two fields are HasVersion and HasIcon: the 4.0 package has a version
// block but no icon.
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

// The result points into All, which must outlive it.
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

// Low byte first: 0A 0C gives 0x0C0A. at() throws when either byte lies beyond the end.
std::uint16_t Le16(const Bytes& D, std::size_t At) { return static_cast<std::uint16_t>(D.at(At) | D.at(At + 1) << 8); }

std::uint32_t Le32(const Bytes& D, std::size_t At) {
  // The high half is widened before the shift, so a set top bit never lands in a signed int.
  return static_cast<std::uint32_t>(Le16(D, At)) | static_cast<std::uint32_t>(Le16(D, At + 2)) << 16;
}

std::vector<DamagedFile> WriteDamaged(const ScratchDir& Dir, const std::vector<DamagedContent>& Files) {
  std::vector<DamagedFile> all;
  for (const DamagedContent& f : Files) {
    const std::string path = Dir / (std::string(f.What) + VENNICK_MODULE_SUFFIX);
    WriteFile(path, f.Content);
    all.push_back({f.What, path, f.Error});
  }
  return all;
}

std::vector<DamagedFile> DamagedFiles(const ScratchDir& Dir) {
  std::vector<DamagedFile> all = FormatDamagedFiles(Dir);
  all.push_back({"program", VENNICK_HOST, "no resource section"});
  std::filesystem::create_directory(Dir / "directory");
  all.push_back({"directory", Dir / "directory", "is a directory"});
  // This path is named but never created.
  all.push_back(
      {"missing", Dir / (std::string("missing") + VENNICK_MODULE_SUFFIX), "cannot open: No such file or directory"});
  return all;
}

// Gives the first match; an empty Resource matches at 0 in a File that is not empty.
std::size_t OffsetOf(const Bytes& File, const Bytes& Resource) {
  const auto at = std::search(File.begin(), File.end(), Resource.begin(), Resource.end());
  return at == File.end() ? std::string::npos : static_cast<std::size_t>(at - File.begin());
}

}  // namespace pkgtest
