// Checks a module file before the system maps it for its resources. Mapped
// as a data file, an image is taken at its word: a resource directory that
// points past the end of a truncated or damaged file would have the system's
// resource calls read beyond it. So the parts that lead to the resources are
// read here first, by ranges and each checked against the file: the headers,
// the section table, and the resource directory down to every resource's
// bytes.
#include "peimage.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../common/resreader.h"
#include "win32.h"

using resfile::Fail;
using resfile::TReader;

namespace {

// As the C library names the commonest reasons, so that the line reads the
// same as on other systems; the system's own text for the others.
AnsiString OpenError(std::uint32_t Code) {
  constexpr std::uint32_t FileNotFound = 2, PathNotFound = 3, AccessDenied = 5;
  if (Code == FileNotFound || Code == PathNotFound) return "No such file or directory";
  if (Code == AccessDenied) return "Permission denied";
  char text[256];
  return win32::ErrorText(Code, text, sizeof text) ? AnsiString(text) : AnsiString("error " + std::to_string(Code));
}

class TImageFile {
 public:
  bool Open(const AnsiString& FileName, AnsiString& Error) {
    std::uint32_t Code = 0;
    switch (win32::FileKind(FileName.c_str(), Code)) {
      case win32::TFileKind::Missing:
        return Fail(Error, "cannot open: " + OpenError(Code));
      case win32::TFileKind::Directory:
        return Fail(Error, "is a directory");
      case win32::TFileKind::Other:
        // A device or a pipe has no size to check anything against, and may
        // never end.
        return Fail(Error, "not a regular file");
      case win32::TFileKind::Regular:
        break;
    }
    FIn.open(FileName, std::ios::binary);
    if (!FIn) return Fail(Error, "cannot open it for reading");
    FIn.seekg(0, std::ios::end);
    FSize = static_cast<std::uint64_t>(FIn.tellg());
    return true;
  }
  std::uint64_t Size() const { return FSize; }
  bool Holds(std::uint64_t Offset, std::uint64_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }
  bool Read(std::uint64_t Offset, std::uint64_t Count, std::vector<Byte>& Out) {
    if (!Holds(Offset, Count)) return false;
    Out.resize(static_cast<std::size_t>(Count));
    FIn.clear();
    FIn.seekg(static_cast<std::streamoff>(Offset));
    FIn.read(reinterpret_cast<char*>(Out.data()), static_cast<std::streamsize>(Count));
    return static_cast<std::uint64_t>(FIn.gcount()) == Count;
  }

 private:
  std::ifstream FIn;
  std::uint64_t FSize = 0;
};

struct TSection {
  Cardinal VirtualAddress = 0, VirtualSize = 0, RawSize = 0, RawOffset = 0;
};

// Where in the file the Count bytes at the relative address lie; false when
// no section holds all of them in the file.
bool FileOffsetOf(const std::vector<TSection>& Sections, const TImageFile& File, Cardinal Rva, Cardinal Count,
                  std::uint64_t& Offset) {
  for (const TSection& s : Sections) {
    if (Rva < s.VirtualAddress || Rva - s.VirtualAddress >= s.RawSize) continue;
    const Cardinal Into = Rva - s.VirtualAddress;
    if (Count > s.RawSize - Into) return false;
    Offset = static_cast<std::uint64_t>(s.RawOffset) + Into;
    return File.Holds(Offset, Count);
  }
  return false;
}

// The resource directory, three levels (type, name, language), every entry
// and every name within the section's bytes, every resource's bytes within
// the file.
bool CheckDirectory(const TReader& R, std::size_t At, int Level, const std::vector<TSection>& Sections,
                    const TImageFile& File, AnsiString& Error) {
  Word Named = 0, Numbered = 0;
  if (!R.U16(At + 12, Named) || !R.U16(At + 14, Numbered)) return Fail(Error, "truncated resource directory");
  const std::size_t Entries = static_cast<std::size_t>(Named) + Numbered;
  if (!R.Has(At + 16, Entries * 8)) return Fail(Error, "truncated resource directory");
  for (std::size_t i = 0; i < Entries; ++i) {
    Cardinal Name = 0, Target = 0;
    R.U32(At + 16 + i * 8, Name);
    R.U32(At + 16 + i * 8 + 4, Target);
    if (Name & 0x80000000u) {
      Word Length = 0;
      const std::size_t Text = Name & 0x7FFFFFFFu;
      if (!R.U16(Text, Length) || !R.Has(Text + 2, static_cast<std::size_t>(Length) * 2))
        return Fail(Error, "bad resource name");
    }
    const bool Directory = (Target & 0x80000000u) != 0;
    const std::size_t Next = Target & 0x7FFFFFFFu;
    // Types and names lead to directories, languages to the resources.
    if (Directory != (Level < 2)) return Fail(Error, "bad resource directory");
    if (Directory) {
      if (!CheckDirectory(R, Next, Level + 1, Sections, File, Error)) return false;
      continue;
    }
    Cardinal DataRva = 0, DataSize = 0;
    if (!R.U32(Next, DataRva) || !R.U32(Next + 4, DataSize) || !R.Has(Next, 16))
      return Fail(Error, "truncated resource directory");
    std::uint64_t Offset = 0;
    if (!FileOffsetOf(Sections, File, DataRva, DataSize, Offset)) return Fail(Error, "truncated resource data");
  }
  return true;
}

}  // namespace

bool CheckModuleFile(const AnsiString& FileName, AnsiString& Error) {
  TImageFile File;
  if (!File.Open(FileName, Error)) return false;
  std::vector<Byte> Head;
  if (!File.Read(0, 64, Head) || Head[0] != 'M' || Head[1] != 'Z') return Fail(Error, "not a PE image");
  Cardinal PeAt = 0;
  TReader(Head.data(), Head.size()).U32(0x3C, PeAt);
  // The signature, the file header and the optional header up to its data
  // directories' count.
  std::vector<Byte> Pe;
  if (!File.Read(PeAt, 24, Pe) || std::memcmp(Pe.data(), "PE\0\0", 4) != 0) return Fail(Error, "not a PE image");
  const TReader H(Pe.data(), Pe.size());
  Word SectionCount = 0, OptionalSize = 0;
  H.U16(6, SectionCount);
  H.U16(20, OptionalSize);
  std::vector<Byte> OptionalBytes;
  if (!File.Read(PeAt + 24, OptionalSize, OptionalBytes)) return Fail(Error, "truncated PE header");
  const TReader Optional(OptionalBytes.data(), OptionalBytes.size());
  Word Magic = 0;
  if (!Optional.U16(0, Magic) || (Magic != 0x10B && Magic != 0x20B)) return Fail(Error, "bad PE optional header");
  // The data directories follow the fixed fields: 96 bytes of them in a
  // 32-bit image, 112 in a 64-bit one. The third directory is the resources'.
  const std::size_t Directories = Magic == 0x10B ? 96 : 112;
  Cardinal DirectoryCount = 0, ResourceRva = 0, ResourceSize = 0;
  if (!Optional.U32(Directories - 4, DirectoryCount)) return Fail(Error, "truncated PE header");
  if (DirectoryCount < 3 || !Optional.U32(Directories + 16, ResourceRva) || ResourceRva == 0)
    return Fail(Error, "no resource section");
  Optional.U32(Directories + 20, ResourceSize);

  std::vector<Byte> Table;
  if (!File.Read(PeAt + 24 + OptionalSize, static_cast<std::uint64_t>(SectionCount) * 40, Table))
    return Fail(Error, "truncated PE section table");
  const TReader T(Table.data(), Table.size());
  std::vector<TSection> Sections(SectionCount);
  for (std::size_t i = 0; i < SectionCount; ++i) {
    T.U32(i * 40 + 8, Sections[i].VirtualSize);
    T.U32(i * 40 + 12, Sections[i].VirtualAddress);
    T.U32(i * 40 + 16, Sections[i].RawSize);
    T.U32(i * 40 + 20, Sections[i].RawOffset);
  }
  std::uint64_t ResourceAt = 0;
  if (ResourceSize < 16 || !FileOffsetOf(Sections, File, ResourceRva, ResourceSize, ResourceAt))
    return Fail(Error, "truncated resource section");
  std::vector<Byte> Resources;
  if (!File.Read(ResourceAt, ResourceSize, Resources)) return Fail(Error, "truncated resource section");
  return CheckDirectory(TReader(Resources.data(), Resources.size()), 0, 0, Sections, File, Error);
}
