// The compiled resources of a module. On this platform a package carries the
// bytes of its compiled resource file (.res, as the resource compiler writes
// it) in an ELF section of their own, ".winres", which is not loaded into
// memory: a host reads a package's manifest from the file without running
// any of its code, and a loaded module's resources are read the same way.
// Only the parts of the file that lead to the resources are read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "../common/resreader.h"
#include "platform/packages.h"

using resfile::Fail;
using resfile::TReader;

namespace {

// A module file opened for reading by ranges, so that only the parts that
// are needed are read, whatever the file's size.
class TModuleFile {
 public:
  TModuleFile() = default;
  TModuleFile(const TModuleFile&) = delete;
  TModuleFile& operator=(const TModuleFile&) = delete;
  ~TModuleFile() {
    if (FFd >= 0) ::close(FFd);
  }

  bool Open(const AnsiString& FileName, AnsiString& Error) {
    // Not blocking: opening a FIFO would otherwise wait for a writer before
    // the check below could refuse it.
    FFd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0) return Fail(Error, AnsiString("cannot open: ") + std::strerror(errno));
    struct stat St {};
    if (::fstat(FFd, &St) != 0) return Fail(Error, AnsiString("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(St.st_mode)) return Fail(Error, "is a directory");
    // A device or a pipe has no size to check anything against, and may
    // never end.
    if (!S_ISREG(St.st_mode)) return Fail(Error, "not a regular file");
    FSize = static_cast<std::uint64_t>(St.st_size);
    return true;
  }

  std::uint64_t Size() const { return FSize; }
  bool Holds(std::uint64_t Offset, std::uint64_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }

  // Reads Count bytes at Offset, which the caller has checked the file holds.
  bool Read(std::uint64_t Offset, std::uint64_t Count, std::vector<Byte>& Out, AnsiString& Error) const {
    if (!Holds(Offset, Count)) return Fail(Error, "cannot read: beyond the end of the file");
    Out.resize(static_cast<std::size_t>(Count));
    std::size_t Done = 0;
    while (Done < Out.size()) {
      const ssize_t N = ::pread(FFd, Out.data() + Done, Out.size() - Done, static_cast<off_t>(Offset + Done));
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) return Fail(Error, AnsiString("cannot read: ") + std::strerror(errno));
      if (N == 0) return Fail(Error, "cannot read: the file ended early");
      Done += static_cast<std::size_t>(N);
    }
    return true;
  }

 private:
  int FFd = -1;
  std::uint64_t FSize = 0;
};

// Reads the named section of an ELF file of either class and either byte
// order, so that a package built for one architecture is read on another:
// the identification first, then the header, the section table, the table of
// section names and the section itself, each checked against the file. The
// section's bytes are handed back as they are (compiled resources are
// little-endian whatever the machine).
bool ReadElfSection(const TModuleFile& File, const char* Wanted, std::vector<Byte>& Section, AnsiString& Error) {
  static const Byte Magic[4] = {0x7F, 'E', 'L', 'F'};
  std::vector<Byte> Head;
  if (!File.Read(0, std::min<std::uint64_t>(File.Size(), 16), Head, Error)) return false;
  if (Head.size() < 16 || std::memcmp(Head.data(), Magic, 4) != 0) return Fail(Error, "not an ELF shared library");
  const Byte Class = Head[4];
  if (Class != 1 && Class != 2) return Fail(Error, "unknown ELF class");
  if (Head[5] != 1 && Head[5] != 2) return Fail(Error, "unknown ELF byte order");
  const bool Is64 = Class == 2;
  const resfile::TByteOrder Order = Head[5] == 2 ? resfile::TByteOrder::Big : resfile::TByteOrder::Little;

  if (!File.Read(0, std::min<std::uint64_t>(File.Size(), Is64 ? 64 : 52), Head, Error)) return false;
  const TReader H(Head.data(), Head.size(), Order);
  std::uint64_t ShOff = 0;
  Word ShEntSize = 0, ShNum = 0, ShStrNdx = 0;
  bool ok = true;
  if (Is64) {
    ok = H.U64(0x28, ShOff) && H.U16(0x3A, ShEntSize) && H.U16(0x3C, ShNum) && H.U16(0x3E, ShStrNdx);
  } else {
    Cardinal Off32 = 0;
    ok = H.U32(0x20, Off32) && H.U16(0x2E, ShEntSize) && H.U16(0x30, ShNum) && H.U16(0x32, ShStrNdx);
    ShOff = Off32;
  }
  if (!ok) return Fail(Error, "truncated ELF header");
  const std::size_t MinEnt = Is64 ? 64 : 40;
  if (ShNum == 0 || ShEntSize < MinEnt || ShStrNdx >= ShNum) return Fail(Error, "no usable ELF section table");
  const std::uint64_t TableSize = static_cast<std::uint64_t>(ShNum) * ShEntSize;
  if (!File.Holds(ShOff, TableSize)) return Fail(Error, "truncated ELF section table");
  std::vector<Byte> TableBytes;
  if (!File.Read(ShOff, TableSize, TableBytes, Error)) return false;
  const TReader Table(TableBytes.data(), TableBytes.size(), Order);

  // name offset, file offset and size of section i
  auto Entry = [&](std::size_t i, Cardinal& Name, std::uint64_t& Off, std::uint64_t& Sz) {
    const std::size_t h = i * ShEntSize;
    if (Is64) return Table.U32(h, Name) && Table.U64(h + 0x18, Off) && Table.U64(h + 0x20, Sz);
    Cardinal O = 0, S = 0;
    const bool r = Table.U32(h, Name) && Table.U32(h + 0x10, O) && Table.U32(h + 0x14, S);
    Off = O;
    Sz = S;
    return r;
  };
  Cardinal Unused = 0;
  std::uint64_t StrOff = 0, StrSize = 0;
  if (!Entry(ShStrNdx, Unused, StrOff, StrSize) || !File.Holds(StrOff, StrSize))
    return Fail(Error, "truncated ELF section names");
  std::vector<Byte> Names;
  if (!File.Read(StrOff, StrSize, Names, Error)) return false;

  const std::size_t WantedLen = std::strlen(Wanted);
  for (std::size_t i = 0; i < ShNum; ++i) {
    Cardinal Name = 0;
    std::uint64_t Off = 0, Sz = 0;
    if (!Entry(i, Name, Off, Sz)) return Fail(Error, "truncated ELF section table");
    if (Name >= Names.size() || Names.size() - Name < WantedLen + 1) continue;
    if (std::memcmp(Names.data() + Name, Wanted, WantedLen + 1) != 0) continue;
    if (!File.Holds(Off, Sz)) return Fail(Error, "truncated resource section");
    return File.Read(Off, Sz, Section, Error);
  }
  return Fail(Error, "no resource section");
}

}  // namespace

bool ReadModuleResources(const AnsiString& FileName, std::vector<TResource>& Resources, AnsiString& Error) {
  Resources.clear();
  TModuleFile File;
  std::vector<Byte> Section;
  if (!File.Open(FileName, Error) || !ReadElfSection(File, ".winres", Section, Error)) return false;
  return ReadResFile(Section.data(), Section.size(), Resources, Error);
}

bool LoadResourceData(HINSTANCE Module, const TResId& Type, const TResId& Name, std::vector<Byte>& Data) {
  const AnsiString FileName = ModuleFileName(Module);
  if (FileName.empty()) return false;
  std::vector<TResource> Resources;
  AnsiString Error;
  if (!ReadModuleResources(FileName, Resources, Error)) return false;
  const TResource* r = FindResource(Resources, Type, Name);
  if (r == nullptr) return false;
  Data = r->Data;
  return true;
}
