// The resources of a PE image, read from its file. Mapped by the system, an
// image is taken at its word: a header size or a resource directory that
// points past the end of a damaged file has the system's calls read beyond
// it, and a directory whose tables share their subtables is listed once for
// every path through them. So nothing here is taken at its word: the
// headers, the section table and the resource directory are read by
// ranges, each size and offset checked against the file (or the section)
// before it is used, each table of the directory is visited once, and
// what the reader builds (the names it spells out, each resource's type,
// name and bytes) together fits in the file: entries that all point at one
// long name would otherwise have it spelled out once for each, a cost that
// grows with the square of the file's size.
#include "peimage.h"

#include <cstring>
#include <set>

#include "../common/resreader.h"

using resfile::Fail;
using resfile::TReader;

namespace peimage {

bool TMemorySource::Read(std::uint64_t Offset, std::size_t Count, Byte* Out) {
  if (Offset > FSize || Count > FSize - Offset) return false;
  if (Count > 0) std::memcpy(Out, FData + Offset, Count);
  return true;
}

namespace {

// Reads Count bytes at Offset when the file holds them all.
bool ReadRange(TSource& File, std::uint64_t Offset, std::uint64_t Count, std::vector<Byte>& Out) {
  if (Offset > File.Size() || Count > File.Size() - Offset) return false;
  Out.resize(static_cast<std::size_t>(Count));
  return File.Read(Offset, Out.size(), Out.data());
}

struct TSection {
  Cardinal VirtualAddress = 0, RawSize = 0, RawOffset = 0;
};

// Where in the file the Count bytes at the relative address lie; false when
// no section holds all of them in the file.
bool FileOffsetOf(const std::vector<TSection>& Sections, std::uint64_t FileSize, Cardinal Rva, Cardinal Count,
                  std::uint64_t& Offset) {
  for (const TSection& s : Sections) {
    if (Rva < s.VirtualAddress || Rva - s.VirtualAddress >= s.RawSize) continue;
    const Cardinal Into = Rva - s.VirtualAddress;
    if (Count > s.RawSize - Into) return false;
    Offset = static_cast<std::uint64_t>(s.RawOffset) + Into;
    return Offset <= FileSize && Count <= FileSize - Offset;
  }
  return false;
}

class TDirectoryWalk {
 public:
  TDirectoryWalk(TSource& File, const std::vector<TSection>& Sections, const TReader& Directory,
                 std::vector<TResource>& Resources, AnsiString& Error)
      : FFile(File), FSections(Sections), FDirectory(Directory), FResources(Resources), FError(Error) {}

  // The table at At, of the level given (0 types, 1 names, 2 languages);
  // Path holds the type and the name of the tables above it.
  bool Table(std::size_t At, int Level, TResource& Path) {
    // Three fixed levels leave no room for a loop, but a table reached twice
    // would be listed again for each way in.
    if (!FVisited.insert(At).second) return Fail(FError, "bad resource directory");
    Word Named = 0, Numbered = 0;
    if (!FDirectory.U16(At + 12, Named) || !FDirectory.U16(At + 14, Numbered))
      return Fail(FError, "truncated resource directory");
    const std::size_t Entries = static_cast<std::size_t>(Named) + Numbered;
    if (!FDirectory.Has(At + 16, Entries * 8)) return Fail(FError, "truncated resource directory");
    for (std::size_t i = 0; i < Entries; ++i) {
      Cardinal Name = 0, Target = 0;
      FDirectory.U32(At + 16 + i * 8, Name);
      FDirectory.U32(At + 16 + i * 8 + 4, Target);
      TResId Id;
      if (!EntryId(Name, Id)) return false;
      const bool IsTable = (Target & 0x80000000u) != 0;
      const std::size_t Next = Target & 0x7FFFFFFFu;
      // Types and names lead to tables, languages (which are numbers) to
      // the resources.
      if (IsTable != (Level < 2) || (Level == 2 && !Id.IsNumber())) return Fail(FError, "bad resource directory");
      if (Level == 0) Path.Type = Id;
      if (Level == 1) Path.Name = Id;
      if (IsTable) {
        if (!Table(Next, Level + 1, Path)) return false;
        continue;
      }
      Path.Language = Id.Number;
      if (!Data(Next, Path)) return false;
    }
    return true;
  }

 private:
  // An entry's number, or its name: a count and that many UTF-16LE
  // characters, within the directory.
  bool EntryId(Cardinal Name, TResId& Id) {
    if ((Name & 0x80000000u) == 0) {
      if (Name > 0xFFFF) return Fail(FError, "bad resource directory");
      Id = TResId::Of(static_cast<Word>(Name));
      return true;
    }
    const std::size_t Text = Name & 0x7FFFFFFFu;
    Word Length = 0;
    if (!FDirectory.U16(Text, Length) || Length == 0 || !FDirectory.Has(Text + 2, std::size_t{Length} * 2))
      return Fail(FError, "bad resource name");
    if (!Spend(Length)) return Fail(FError, "bad resource directory");
    AnsiString S;
    S.reserve(Length);
    for (std::size_t i = 0; i < Length; ++i) {
      Word C = 0;
      FDirectory.U16(Text + 2 + i * 2, C);
      S.push_back(C < 0x80 ? static_cast<char>(C) : '?');
    }
    Id = TResId::Of(S);
    return true;
  }

  // A resource's data entry: its bytes' address and size, which a section
  // must hold within the file.
  bool Data(std::size_t At, const TResource& Path) {
    Cardinal Rva = 0, Size = 0;
    if (!FDirectory.Has(At, 16) || !FDirectory.U32(At, Rva) || !FDirectory.U32(At + 4, Size))
      return Fail(FError, "truncated resource directory");
    std::uint64_t Offset = 0;
    if (!FileOffsetOf(FSections, FFile.Size(), Rva, Size, Offset)) return Fail(FError, "truncated resource data");
    // Each resource's bytes are its own in a real image, and its names are
    // short; entries that share them could ask for the file's size many
    // times over.
    if (!Spend(std::uint64_t{Size} + Path.Type.Name.size() + Path.Name.Name.size()))
      return Fail(FError, "bad resource directory");
    TResource Res = Path;
    if (!ReadRange(FFile, Offset, Size, Res.Data)) return Fail(FError, "cannot read the resource data");
    FResources.push_back(std::move(Res));
    return true;
  }

 private:
  TSource& FFile;
  const std::vector<TSection>& FSections;
  const TReader& FDirectory;
  std::vector<TResource>& FResources;
  AnsiString& FError;
  // What has been built so far, in bytes: no more than the file holds.
  bool Spend(std::uint64_t Count) {
    FBuilt += Count;
    return FBuilt <= FFile.Size();
  }

  std::set<std::size_t> FVisited;
  std::uint64_t FBuilt = 0;
};

bool ReadAll(TSource& File, std::vector<TResource>& Resources, AnsiString& Error) {
  std::vector<Byte> Head;
  if (!ReadRange(File, 0, 64, Head) || Head[0] != 'M' || Head[1] != 'Z') return Fail(Error, "not a PE image");
  Cardinal PeAt = 0;
  TReader(Head.data(), Head.size()).U32(0x3C, PeAt);
  // The signature, the file header and the optional header up to its data
  // directories' count.
  std::vector<Byte> Pe;
  if (!ReadRange(File, PeAt, 24, Pe) || std::memcmp(Pe.data(), "PE\0\0", 4) != 0) return Fail(Error, "not a PE image");
  const TReader H(Pe.data(), Pe.size());
  Word SectionCount = 0, OptionalSize = 0;
  H.U16(6, SectionCount);
  H.U16(20, OptionalSize);
  const std::uint64_t OptionalAt = std::uint64_t{PeAt} + 24;
  std::vector<Byte> OptionalBytes;
  if (!ReadRange(File, OptionalAt, OptionalSize, OptionalBytes)) return Fail(Error, "truncated PE header");
  const TReader Optional(OptionalBytes.data(), OptionalBytes.size());
  Word Magic = 0;
  if (!Optional.U16(0, Magic) || (Magic != 0x10B && Magic != 0x20B)) return Fail(Error, "bad PE optional header");
  // The data directories follow the fixed fields: 96 bytes of them in a
  // 32-bit image, 112 in a 64-bit one. The third directory is the resources'.
  const std::size_t Directories = Magic == 0x10B ? 96 : 112;
  Cardinal HeadersSize = 0, DirectoryCount = 0, ResourceRva = 0, ResourceSize = 0;
  if (!Optional.U32(60, HeadersSize) || !Optional.U32(Directories - 4, DirectoryCount))
    return Fail(Error, "truncated PE header");
  const std::uint64_t TableAt = OptionalAt + OptionalSize, TableSize = std::uint64_t{SectionCount} * 40;
  if (DirectoryCount < 3 || !Optional.U32(Directories + 16, ResourceRva) || ResourceRva == 0)
    return Fail(Error, "no resource section");
  Optional.U32(Directories + 20, ResourceSize);

  std::vector<Byte> Table;
  if (!ReadRange(File, TableAt, TableSize, Table)) return Fail(Error, "truncated PE section table");
  const TReader T(Table.data(), Table.size());
  std::vector<TSection> Sections(SectionCount);
  for (std::size_t i = 0; i < SectionCount; ++i) {
    T.U32(i * 40 + 12, Sections[i].VirtualAddress);
    T.U32(i * 40 + 16, Sections[i].RawSize);
    T.U32(i * 40 + 20, Sections[i].RawOffset);
  }
  std::vector<Byte> Bytes;
  std::uint64_t ResourceAt = 0;
  if (ResourceSize < 16 || !FileOffsetOf(Sections, File.Size(), ResourceRva, ResourceSize, ResourceAt) ||
      !ReadRange(File, ResourceAt, ResourceSize, Bytes))
    return Fail(Error, "truncated resource section");
  // The headers, section table included, are what the system maps first,
  // by this size: it must cover them and lie within the file.
  if (HeadersSize < TableAt + TableSize || HeadersSize > File.Size()) return Fail(Error, "bad PE header size");
  const TReader Read(Bytes.data(), Bytes.size());
  TDirectoryWalk Walk(File, Sections, Read, Resources, Error);
  TResource Path;
  return Walk.Table(0, 0, Path);
}

}  // namespace

bool ReadResources(TSource& File, std::vector<TResource>& Resources, AnsiString& Error) {
  Resources.clear();
  if (ReadAll(File, Resources, Error)) return true;
  Resources.clear();
  return false;
}

}  // namespace peimage
