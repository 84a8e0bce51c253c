// A bounds-checked view of bytes, for the readers of compiled resources and
// of the files that carry them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/packages.h"

namespace resfile {

// The order of the bytes in the numbers that a format stores: compiled
// resources and PE files are little-endian always, an ELF file is in the
// order its identification names.
enum class TByteOrder { Little, Big };

// A bounds-checked view of the bytes given, whose numbers are in the order
// given; every read says whether the bytes it wanted are there.
class TReader {
 public:
  TReader(const Byte* Data, std::size_t Size, TByteOrder Order = TByteOrder::Little)
      : FData(Data), FSize(Size), FBig(Order == TByteOrder::Big) {}

  std::size_t Size() const { return FSize; }
  bool Has(std::size_t Offset, std::size_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }
  bool U16(std::size_t Offset, Word& V) const {
    if (!Has(Offset, 2)) return false;
    const unsigned First = FData[Offset], Second = FData[Offset + 1];
    V = static_cast<Word>(FBig ? First << 8 | Second : First | Second << 8);
    return true;
  }
  bool U32(std::size_t Offset, Cardinal& V) const {
    if (!Has(Offset, 4)) return false;
    V = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned Shift = FBig ? 8 * (3 - i) : 8 * i;
      V |= static_cast<Cardinal>(FData[Offset + i]) << Shift;
    }
    return true;
  }
  bool U64(std::size_t Offset, std::uint64_t& V) const {
    Cardinal First = 0, Second = 0;
    if (!U32(Offset, First) || !U32(Offset + 4, Second)) return false;
    V = FBig ? static_cast<std::uint64_t>(First) << 32 | Second : static_cast<std::uint64_t>(Second) << 32 | First;
    return true;
  }
  const Byte* At(std::size_t Offset) const { return FData + Offset; }

 private:
  const Byte* FData;
  std::size_t FSize;
  bool FBig;
};

inline bool Fail(AnsiString& Error, const AnsiString& Why) {
  Error = Why;
  return false;
}

}  // namespace resfile
