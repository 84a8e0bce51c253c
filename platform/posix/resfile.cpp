// The compiled resources of a module. On this platform a package carries the
// bytes of its compiled resource file (.res, as the resource compiler writes
// it) in an ELF section of their own, ".winres", which is not loaded into
// memory: a host reads a package's manifest from the file without running
// any of its code, and a loaded module's resources are read the same way.

#include <cstring>
#include <fstream>

#include "../common/resreader.h"
#include "platform/packages.h"

using resfile::Fail;
using resfile::TReader;

namespace {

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

bool LoadResourceData(HINSTANCE Module, const TResId& Type, const TResId& Name, std::vector<Byte>& Data) {
  char FileName[MAX_PATH + 1];
  const Cardinal Length = GetModuleFileName(Module, FileName, sizeof FileName);
  if (Length == 0 || Length >= sizeof FileName) return false;
  std::vector<TResource> Resources;
  AnsiString Error;
  if (!ReadModuleResources(FileName, Resources, Error)) return false;
  const TResource* r = FindResource(Resources, Type, Name);
  if (r == nullptr) return false;
  Data = r->Data;
  return true;
}
