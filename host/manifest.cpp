/*
 * Decodes a package's manifest, description text and palette picture from raw resource bytes, and
 * puts the manifest's flag bits into words. The manifest is read in one forward pass by a cursor
 * that reports failure instead of reading past the end. The description is read in byte pairs and
 * the picture by fixed offsets, after its length is checked. Multi-byte values are little-endian,
 * and no state is kept between calls.
 */
#include "manifest.h"

#include <cstdio>

namespace {

class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& D) : FData(D) {}
  bool Byte(std::uint8_t& V) {
    if (FPos >= FData.size()) return false;
    V = FData[FPos++];
    return true;
  }
  bool U32(std::uint32_t& V) {
    // FPos never passes the size, so the subtraction cannot wrap; a failed read leaves the
    // position as it was.
    if (FData.size() - FPos < 4) return false;
    V = 0;
    // Goes from the last byte to the first: 02 01 00 00 gives 0x102.
    for (int i = 3; i >= 0; --i) V = V << 8 | FData[FPos + static_cast<std::size_t>(i)];
    FPos += 4;
    return true;
  }
  bool Text(std::string& S) {
    S.clear();
    for (;;) {
      std::uint8_t c = 0;
      if (!Byte(c)) return false;
      // An empty name counts as malformed, as does one without its zero byte.
      if (c == 0) return !S.empty();
      S.push_back(static_cast<char>(c));
    }
  }

 private:
  const std::vector<std::uint8_t>& FData;
  std::size_t FPos = 0;
};

// The counts are small in any real package; a larger one means a corrupt
// record, and stopping there keeps a bad count from running the reader on.
constexpr std::uint32_t MaxEntries = 4096;

bool ReadList(Cursor& C, bool WithFlags, std::vector<ManifestUnit>& List) {
  std::uint32_t Count = 0;
  if (!C.U32(Count) || Count > MaxEntries) return false;
  for (std::uint32_t i = 0; i < Count; ++i) {
    ManifestUnit U;
    if (WithFlags && !C.Byte(U.Flags)) return false;
    if (!C.Byte(U.Hash) || !C.Text(U.Name)) return false;
    List.push_back(std::move(U));
  }
  return true;
}

}  // namespace

bool DecodeManifest(const std::vector<std::uint8_t>& Data, Manifest& Out, std::string& Error) {
  Out = {};
  Cursor C(Data);
  // The calls follow the order of the record, and || stops at the first failure; Out may then hold
  // a part of it.
  if (!C.U32(Out.Flags) || !ReadList(C, false, Out.Requires) || !ReadList(C, true, Out.Contains)) {
    Error = "corrupt package manifest";
    return false;
  }
  return true;
}

std::string DescribePackageFlags(std::uint32_t Flags) {
  std::string s;
  auto Add = [&](const std::string& t) { s += (s.empty() ? "" : ", ") + t; };
  if (Flags & 1) Add("never build");
  if (Flags & 2) Add("design-time only");
  if (Flags & 4) Add("run-time only");
  if (Flags & 8) Add("no duplicate-unit check");
  // Bits 26 and 27 hold the producer, bits 30 and 31 the kind: 0x4C000001 gives "never build,
  // producer 3, package".
  Add("producer " + std::to_string(Flags >> 26 & 3));
  const std::uint32_t Kind = Flags >> 30;
  Add(Kind == 1 ? std::string("package") : "module kind " + std::to_string(Kind));
  if (const std::uint32_t Other = Flags & ~0xCC00000Fu) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "other bits 0x%08X", Other);
    Add(buf);
  }
  return s;
}

std::string DescribeUnitFlags(std::uint8_t Flags) {
  std::string s;
  auto Add = [&](const std::string& t) { s += (s.empty() ? "" : ", ") + t; };
  if (Flags & 1) Add("main unit");
  if (Flags & 2) Add("package unit");
  return s;
}

std::string DecodeDescription(const std::vector<std::uint8_t>& Data) {
  std::string s;
  // A lone last byte is ignored.
  for (std::size_t i = 0; i + 1 < Data.size(); i += 2) {
    const unsigned c = Data[i] | Data[i + 1] << 8;
    if (c == 0) break;
    s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return s;
}

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                    static_cast<std::uint32_t>(d[at + 3]) << 24);
}

}  // namespace

bool PictureFile(const std::vector<std::uint8_t>& Bitmap, std::vector<std::uint8_t>& File, std::string& Error) {
  File.clear();
  // A header of 40 bytes or more (the older 12-byte one is not used for
  // pictures of this kind), then the masks of a 40-byte header that says it
  // has them, then the colour table: its count given, or all the colours of
  // 8 bits and fewer.
  constexpr std::uint32_t BitFields = 3;
  // Byte 35 is the last one read below; the upper bound keeps the file's size, 14 more, within 32
  // bits.
  if (Bitmap.size() < 40 || Bitmap.size() > 0xFFFFFFFFu - 14) {
    Error = "corrupt palette picture";
    return false;
  }
  const std::uint64_t header = Le32(Bitmap, 0);
  const unsigned bits = static_cast<unsigned>(Bitmap[14] | Bitmap[15] << 8);
  const std::uint32_t compression = Le32(Bitmap, 16);
  std::uint64_t colours = Le32(Bitmap, 32);
  // A 4-bit picture without a count has 16 colours: after a 40-byte header its pixels start at
  // 104, written as 118 in the file.
  if (colours == 0 && bits <= 8) colours = std::uint64_t{1} << bits;
  const std::uint64_t masks = header == 40 && compression == BitFields ? 12 : 0;
  const std::uint64_t pixels = header + masks + colours * 4;
  // The sum is made in 64 bits, so a huge header size cannot wrap round and pass.
  if (header < 40 || colours > 256 || pixels > Bitmap.size()) {
    Error = "corrupt palette picture";
    return false;
  }
  File = {'B', 'M'};
  auto put32 = [&](std::uint64_t v) {
    for (int i = 0; i < 4; ++i) File.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(14 + Bitmap.size());
  put32(0);
  put32(14 + pixels);
  File.insert(File.end(), Bitmap.begin(), Bitmap.end());
  return true;
}
