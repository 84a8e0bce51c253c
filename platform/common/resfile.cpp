// The compiled resource file (.res) as the resource compiler writes it, and
// the look-up of a resource among those read from one.
#include <algorithm>
#include <cctype>

#include "platform/packages.h"
#include "resreader.h"

using resfile::Fail;
using resfile::TReader;

namespace {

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

bool SameText(const AnsiString& A, const AnsiString& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool SameId(const TResId& A, const TResId& B) {
  return A.IsNumber() ? B.IsNumber() && A.Number == B.Number : !B.IsNumber() && SameText(A.Name, B.Name);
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

const TResource* FindResource(const std::vector<TResource>& Resources, const TResId& Type, const TResId& Name) {
  for (const TResource& r : Resources)
    if (SameId(r.Type, Type) && SameId(r.Name, Name)) return &r;
  return nullptr;
}
