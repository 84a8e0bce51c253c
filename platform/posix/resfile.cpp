// The compiled resources of a module. On this platform a package carries the
// bytes of its compiled resource file (.res, as the resource compiler writes
// it) in an ELF section of their own, ".winres", which is not loaded into
// memory: a host reads a package's manifest from the file without running
// any of its code, and a loaded module's resources are read the same way.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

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

// Finds the named section of an ELF file held in memory, little-endian, of
// either class.
bool FindElfSection(const TReader& R, const char* Wanted, std::size_t& Offset, std::size_t& Size, AnsiString& Error) {
  static const Byte Magic[4] = {0x7F, 'E', 'L', 'F'};
  if (!R.Has(0, 16) || std::memcmp(R.At(0), Magic, 4) != 0) return Fail(Error, "not an ELF shared library");
  const Byte Class = *R.At(4);
  if (Class != 1 && Class != 2) return Fail(Error, "unknown ELF class");
  if (*R.At(5) != 1) return Fail(Error, "not a little-endian ELF file");
  const bool Is64 = Class == 2;

  std::uint64_t ShOff = 0;
  Word ShEntSize = 0, ShNum = 0, ShStrNdx = 0;
  bool ok = true;
  if (Is64) {
    ok = R.U64(0x28, ShOff) && R.U16(0x3A, ShEntSize) && R.U16(0x3C, ShNum) && R.U16(0x3E, ShStrNdx);
  } else {
    Cardinal Off32 = 0;
    ok = R.U32(0x20, Off32) && R.U16(0x2E, ShEntSize) && R.U16(0x30, ShNum) && R.U16(0x32, ShStrNdx);
    ShOff = Off32;
  }
  if (!ok) return Fail(Error, "truncated ELF header");
  const std::size_t MinEnt = Is64 ? 64 : 40;
  if (ShNum == 0 || ShEntSize < MinEnt || ShStrNdx >= ShNum) return Fail(Error, "no usable ELF section table");
  if (ShOff > R.Size() || !R.Has(static_cast<std::size_t>(ShOff), static_cast<std::size_t>(ShNum) * ShEntSize))
    return Fail(Error, "truncated ELF section table");

  // name offset, file offset and size of section i
  auto Section = [&](std::size_t i, Cardinal& Name, std::uint64_t& Off, std::uint64_t& Sz) {
    const std::size_t h = static_cast<std::size_t>(ShOff) + i * ShEntSize;
    if (Is64) return R.U32(h, Name) && R.U64(h + 0x18, Off) && R.U64(h + 0x20, Sz);
    Cardinal O = 0, S = 0;
    const bool r = R.U32(h, Name) && R.U32(h + 0x10, O) && R.U32(h + 0x14, S);
    Off = O;
    Sz = S;
    return r;
  };
  Cardinal Unused = 0;
  std::uint64_t StrOff = 0, StrSize = 0;
  if (!Section(ShStrNdx, Unused, StrOff, StrSize) || StrOff > R.Size() ||
      !R.Has(static_cast<std::size_t>(StrOff), static_cast<std::size_t>(StrSize)))
    return Fail(Error, "truncated ELF section names");

  const std::size_t WantedLen = std::strlen(Wanted);
  for (std::size_t i = 0; i < ShNum; ++i) {
    Cardinal Name = 0;
    std::uint64_t Off = 0, Sz = 0;
    if (!Section(i, Name, Off, Sz)) return Fail(Error, "truncated ELF section table");
    if (Name >= StrSize || StrSize - Name < WantedLen + 1) continue;
    const Byte* N = R.At(static_cast<std::size_t>(StrOff) + Name);
    if (std::memcmp(N, Wanted, WantedLen + 1) != 0) continue;
    if (Off > R.Size() || !R.Has(static_cast<std::size_t>(Off), static_cast<std::size_t>(Sz)))
      return Fail(Error, "truncated resource section");
    Offset = static_cast<std::size_t>(Off);
    Size = static_cast<std::size_t>(Sz);
    return true;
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
  std::ifstream In(FileName, std::ios::binary);
  if (!In) return Fail(Error, "cannot open " + FileName);
  std::vector<Byte> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) return Fail(Error, "cannot read " + FileName);
  const TReader R(File.data(), File.size());
  std::size_t Offset = 0, Size = 0;
  if (!FindElfSection(R, ".winres", Offset, Size, Error)) return false;
  return ReadResFile(File.data() + Offset, Size, Resources, Error);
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
