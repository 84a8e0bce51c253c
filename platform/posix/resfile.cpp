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
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/packages.h"

namespace {

// A bounds-checked view of the bytes given; every read says whether the bytes
// it wanted are there.
class TReader {
 public:
  TReader(const Byte* Data, std::size_t Size) : FData(Data), FSize(Size) {}

  std::size_t Size() const { return FSize; }
  bool Has(std::size_t Offset, std::size_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }
  bool U16(std::size_t Offset, Word& V) const {
    if (!Has(Offset, 2)) return false;
    V = static_cast<Word>(FData[Offset] | FData[Offset + 1] << 8);
    return true;
  }
  bool U32(std::size_t Offset, Cardinal& V) const {
    if (!Has(Offset, 4)) return false;
    V = static_cast<Cardinal>(FData[Offset]) | static_cast<Cardinal>(FData[Offset + 1]) << 8 |
        static_cast<Cardinal>(FData[Offset + 2]) << 16 | static_cast<Cardinal>(FData[Offset + 3]) << 24;
    return true;
  }
  bool U64(std::size_t Offset, std::uint64_t& V) const {
    Cardinal Lo = 0, Hi = 0;
    if (!U32(Offset, Lo) || !U32(Offset + 4, Hi)) return false;
    V = static_cast<std::uint64_t>(Hi) << 32 | Lo;
    return true;
  }
  const Byte* At(std::size_t Offset) const { return FData + Offset; }

 private:
  const Byte* FData;
  std::size_t FSize;
};

std::size_t AlignUp4(std::size_t N) { return (N + 3) & ~static_cast<std::size_t>(3); }

// A type or name field: 0xFFFF and a number, or a zero-terminated UTF-16LE
// text. Offset moves past it.
bool ReadId(const TReader& R, std::size_t End, std::size_t& Offset, TResId& Id) {
  Word First = 0;
  if (Offset + 2 > End || !R.U16(Offset, First)) return false;
  if (First == 0xFFFF) {
    if (Offset + 4 > End || !R.U16(Offset + 2, Id.Number)) return false;
    Id.Name.clear();
    Offset += 4;
    return true;
  }
  Id.Number = 0;
  Id.Name.clear();
  for (;;) {
    Word C = 0;
    if (Offset + 2 > End || !R.U16(Offset, C)) return false;
    Offset += 2;
    if (C == 0) break;
    Id.Name.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  }
  // An empty text cannot be told from a number; the compiler never writes one.
  return !Id.Name.empty();
}

bool Fail(AnsiString& Error, const AnsiString& Why) {
  Error = Why;
  return false;
}

bool SameText(const AnsiString& A, const AnsiString& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool SameId(const TResId& A, const TResId& B) {
  return A.IsNumber() ? B.IsNumber() && A.Number == B.Number : !B.IsNumber() && SameText(A.Name, B.Name);
}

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

// Reads the named section of an ELF file, little-endian, of either class:
// the identification first, then the header, the section table, the table of
// section names and the section itself, each checked against the file.
bool ReadElfSection(const TModuleFile& File, const char* Wanted, std::vector<Byte>& Section, AnsiString& Error) {
  static const Byte Magic[4] = {0x7F, 'E', 'L', 'F'};
  std::vector<Byte> Head;
  if (!File.Read(0, std::min<std::uint64_t>(File.Size(), 16), Head, Error)) return false;
  if (Head.size() < 16 || std::memcmp(Head.data(), Magic, 4) != 0) return Fail(Error, "not an ELF shared library");
  const Byte Class = Head[4];
  if (Class != 1 && Class != 2) return Fail(Error, "unknown ELF class");
  if (Head[5] != 1) return Fail(Error, "not a little-endian ELF file");
  const bool Is64 = Class == 2;

  if (!File.Read(0, std::min<std::uint64_t>(File.Size(), Is64 ? 64 : 52), Head, Error)) return false;
  const TReader H(Head.data(), Head.size());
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
  const TReader Table(TableBytes.data(), TableBytes.size());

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

bool ReadResFile(const Byte* Data, std::size_t Size, std::vector<TResource>& Resources, AnsiString& Error) {
  Resources.clear();
  const TReader R(Data, Size);
  std::size_t Pos = 0;
  while (Pos < Size) {
    Cardinal DataSize = 0, HeaderSize = 0;
    if (!R.U32(Pos, DataSize) || !R.U32(Pos + 4, HeaderSize)) return Fail(Error, "truncated resource header");
    // The smallest header: the two sizes, two numeric ids, and the 16 bytes
    // of fixed fields that follow the names.
    if (HeaderSize < 32 || !R.Has(Pos, HeaderSize)) return Fail(Error, "bad resource header size");
    const std::size_t HeaderEnd = Pos + HeaderSize;
    if (!R.Has(HeaderEnd, DataSize)) return Fail(Error, "truncated resource data");

    TResource Res;
    std::size_t Field = Pos + 8;
    if (!ReadId(R, HeaderEnd, Field, Res.Type) || !ReadId(R, HeaderEnd, Field, Res.Name))
      return Fail(Error, "bad resource type or name");
    Field = AlignUp4(Field);
    if (Field + 16 > HeaderEnd) return Fail(Error, "bad resource header size");
    R.U32(Field, Res.DataVersion);
    R.U16(Field + 4, Res.MemoryFlags);
    R.U16(Field + 6, Res.Language);
    R.U32(Field + 8, Res.Version);
    R.U32(Field + 12, Res.Characteristics);

    // The compiler starts every file with an empty entry of type 0, which
    // marks the file as 32-bit; it is no resource.
    if (!(Res.Type.IsNumber() && Res.Type.Number == 0)) {
      Res.Data.assign(R.At(HeaderEnd), R.At(HeaderEnd) + DataSize);
      Resources.push_back(std::move(Res));
    }
    // Each entry starts on a 4-byte boundary; the padding after the last one
    // may be missing.
    Pos = HeaderEnd + DataSize;
    Pos = std::min(AlignUp4(Pos), Size);
  }
  return true;
}

bool ReadModuleResources(const AnsiString& FileName, std::vector<TResource>& Resources, AnsiString& Error) {
  Resources.clear();
  TModuleFile File;
  std::vector<Byte> Section;
  if (!File.Open(FileName, Error) || !ReadElfSection(File, ".winres", Section, Error)) return false;
  return ReadResFile(Section.data(), Section.size(), Resources, Error);
}

const TResource* FindResource(const std::vector<TResource>& Resources, const TResId& Type, const TResId& Name) {
  for (const TResource& r : Resources)
    if (SameId(r.Type, Type) && SameId(r.Name, Name)) return &r;
  return nullptr;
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
