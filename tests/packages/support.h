// Helpers of the package suites: files, a scratch directory, running the
// host binary, the three packages with what each must carry, and damaged
// package files of this system's format.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/packages.h"

namespace pkgtest {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const Bytes& Data);
void WriteFile(const std::string& Path, const std::string& Text);

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

struct HostRun {
  bool Exited = false;  // false when the host died of a signal
  int Status = -1;      // its exit status
  std::string Out;
  std::string Err;
};

// Runs vennick-host with these arguments; Env entries ("NAME=value") are
// added to a clean environment (the C locale otherwise).
HostRun RunHost(const std::vector<std::string>& Args, const std::vector<std::string>& Env = {});

struct PackageCase {
  int Version;               // 3, 4, 5
  std::string Name;          // vennickpkg3
  std::string ClassLibrary;  // vcl30
  std::uint32_t Flags;
  bool HasVersion;
  bool HasIcon;
  std::string Path() const { return std::string(VENNICK_PACKAGE_DIR) + "/" + Name + VENNICK_MODULE_SUFFIX; }
};

const std::vector<PackageCase>& Packages();
std::string CaseName(const PackageCase& C);
inline void PrintTo(const PackageCase& C, std::ostream* Os) { *Os << C.Name; }

std::vector<TResource> ResourcesOf(const std::string& Path);
const TResource& Resource(const std::vector<TResource>& All, Word Type, const std::string& Name);
const TResource& Resource(const std::vector<TResource>& All, Word Type, Word Number);

std::uint16_t Le16(const Bytes& D, std::size_t At);
std::uint32_t Le32(const Bytes& D, std::size_t At);

// Where the bytes of a resource that the file carries lie in it (both formats
// keep them whole): npos when they are not there.
std::size_t OffsetOf(const Bytes& File, const Bytes& Resource);

// A file that is no package file, or a damaged one, and the reason the
// resource reader gives for it.
struct DamagedFile {
  std::string What;
  std::string Path;
  std::string Error;
};

// Writes each damaged content into Dir, named after What as a package file
// is named here.
struct DamagedContent {
  const char* What;
  Bytes Content;
  const char* Error;
};
std::vector<DamagedFile> WriteDamaged(const ScratchDir& Dir, const std::vector<DamagedContent>& Files);

// Files of this system's module format (damage_elf.cpp, damage_pe.cpp) made
// in Dir from vennickpkg5, and the devices that are no package here.
std::vector<DamagedFile> FormatDamagedFiles(const ScratchDir& Dir);
// vennickpkg5 damaged so that loading it runs into a fault of the loader's
// or of the code that it starts; the resource reader finds nothing wrong
// with it, and its manifest is whole.
Bytes CrashingPackage();
// A length at which a copy of Library cut short no longer holds the headers
// that the system's loader reads before it maps anything.
std::size_t CutInsideTheLoadersHeaders(const Bytes& Library);

// Those, and what is no package on any system: a program without resources,
// a directory, a file that is missing.
std::vector<DamagedFile> DamagedFiles(const ScratchDir& Dir);

}  // namespace pkgtest
