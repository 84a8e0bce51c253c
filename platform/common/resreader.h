// A bounds-checked view of bytes, for the readers of compiled resources and
// of the files that carry them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/packages.h"

namespace resfile {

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

inline bool Fail(AnsiString& Error, const AnsiString& Why) {
  Error = Why;
  return false;
}

}  // namespace resfile
