// The resources of the three packages, read back from the built libraries
// and checked field by field against what a development environment expects.
#include <gtest/gtest.h>

#include <cstring>

#include "naming.h"
#include "support.h"

using namespace pkgtest;

namespace {

// The library is read anew before each test, so a package that cannot be read fails in SetUp,
// where ResourcesOf throws. References that Resource returns point into All and hold for the
// length of the test.
class PackageResources : public ::testing::TestWithParam<PackageCase> {
 protected:
  void SetUp() override { All = ResourcesOf(GetParam().Path()); }
  std::vector<TResource> All;
};

// Type, name and language in one line of text, with "#" before a number: the palette bitmap of
// type 2 becomes "#2 TVENNICK 0C0A".
std::string Describe(const TResource& r) {
  std::string s = r.Type.IsNumber() ? "#" + std::to_string(r.Type.Number) : std::string(r.Type.Name);
  s += " " + (r.Name.IsNumber() ? "#" + std::to_string(r.Name.Number) : std::string(r.Name.Name));
  // A space, four hex digits and the terminating zero take 6 of the 8 bytes.
  char lang[8];
  std::snprintf(lang, sizeof lang, " %04X", r.Language);
  return s + lang;
}

TEST_P(PackageResources, CarriesExactlyItsResourcesInTheirLanguages) {
  std::vector<std::string> want = {"#2 TVENNICK 0C0A", "#10 DESCRIPTION 0000", "#10 PACKAGEINFO 0000",
                                   "#10 PACKAGEOPTIONS 0000"};
  // The lists are compared in order, by rising type number, so the icon (3) goes in between the
  // bitmap (2) and the raw data (10). The 5.0 package ends up with seven entries, the 4.0 one with
  // five and the 3.0 one with four.
  if (GetParam().HasIcon) want.insert(want.begin() + 1, "#3 #1 0C0A");
  if (GetParam().HasIcon) want.push_back("#14 MAINICON 0C0A");
  if (GetParam().HasVersion) want.push_back("#16 #1 0C0A");
  std::vector<std::string> got;
  for (const auto& r : All) got.push_back(Describe(r));
  EXPECT_EQ(got, want);
}

TEST_P(PackageResources, ManifestNamesFlagsRequiresAndContains) {
  // The manifest is walked with a running offset: flags, count of required packages, then a hash
  // byte and a zero-ended name; count of units, then flags, hash and name for each. For
  // vennickpkg5 the unit count lies at 8 + 1 + 5 + 1 = 15, the units start at 19, and the last one
  // ends at 53.
  const Bytes& m = Resource(All, RT_RCDATA, "PACKAGEINFO").Data;
  const std::string pkg = GetParam().Name, vcl = GetParam().ClassLibrary;
  EXPECT_EQ(Le32(m, 0), GetParam().Flags);
  EXPECT_EQ(static_cast<std::int32_t>(Le32(m, 4)), 1);
  std::size_t at = 8;
  EXPECT_EQ(m.at(at), naming::NameHash(vcl)) << "hash of " << vcl;
  EXPECT_STREQ(reinterpret_cast<const char*>(&m.at(at + 1)), vcl.c_str());
  at += 1 + vcl.size() + 1;
  EXPECT_EQ(static_cast<std::int32_t>(Le32(m, at)), 3);
  at += 4;
  const struct {
    std::uint8_t Flags;
    std::string Name;
  } contains[] = {{3, pkg}, {0, "vennick"}, {0, "SysInit"}};
  for (const auto& u : contains) {
    EXPECT_EQ(m.at(at), u.Flags) << u.Name;
    EXPECT_EQ(m.at(at + 1), naming::NameHash(u.Name)) << u.Name;
    // This is the index of the name's terminating zero; it must lie in the block before the
    // unchecked m[at + 2] is read.
    ASSERT_LT(at + 2 + u.Name.size(), m.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[at + 2])), u.Name);
    at += 2 + u.Name.size() + 1;
  }
  ASSERT_LE(at, m.size());
  // What follows the last unit must be zeros up to a multiple of 4: from 53, three of them reach
  // 56.
  for (std::size_t i = at; i < m.size(); ++i) EXPECT_EQ(m[i], 0) << "padding byte " << i;
  EXPECT_EQ(m.size() % 4, 0u);
}

TEST_P(PackageResources, DescriptionIsUtf16WithItsTerminatorAndEndsTheOptions) {
  const Bytes& d = Resource(All, RT_RCDATA, "DESCRIPTION").Data;
  const char16_t want[] = u"TVennick";  // with its terminating zero
  // Eight letters and the zero, two bytes each, make 18. The assertion also keeps memcmp within
  // its literal, which spells out the low byte first.
  ASSERT_EQ(d.size(), sizeof want);
  EXPECT_EQ(std::memcmp(d.data(), "T\0V\0e\0n\0n\0i\0c\0k\0\0\0", d.size()), 0);

  const Bytes& o = Resource(All, RT_RCDATA, "PACKAGEOPTIONS").Data;
  // A length byte, then the letters without a terminating zero. The escape ends after 08 because T
  // is no hex digit; a name starting with A to F would be drawn into it.
  const std::string tail = "\x08TVennick";
  ASSERT_GE(o.size(), tail.size());
  EXPECT_EQ(std::string(o.end() - static_cast<long>(tail.size()), o.end()), tail);
}

// Red, green and blue by colour index; index 3 is the olive of the picture's background.
constexpr std::uint8_t Standard[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// The file keeps each colour as blue, green, red and a zero, the reverse of the table's order.
// Olive, at At + 12, is therefore 00 80 80 00.
void ExpectStandardPalette(const Bytes& b, std::size_t At) {
  for (int i = 0; i < 16; ++i) {
    const std::size_t q = At + static_cast<std::size_t>(i) * 4;
    EXPECT_EQ(b.at(q + 2), Standard[i][0]) << "red of colour " << i;
    EXPECT_EQ(b.at(q + 1), Standard[i][1]) << "green of colour " << i;
    EXPECT_EQ(b.at(q + 0), Standard[i][2]) << "blue of colour " << i;
    EXPECT_EQ(b.at(q + 3), 0) << "colour " << i;
  }
}

TEST_P(PackageResources, PalettePictureIsA24By24SixteenColourBitmapOnOlive) {
  const Bytes& b = Resource(All, RT_BITMAP, "TVENNICK").Data;
  // 40 bytes of header, 16 colours of 4 bytes and 24 rows of 12 bytes: 40 + 64 + 288 = 392. The
  // pixel reads below index without a check and rely on this size.
  ASSERT_EQ(b.size(), 392u);
  EXPECT_EQ(Le32(b, 0), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(Le32(b, 4)), 24);
  EXPECT_EQ(static_cast<std::int32_t>(Le32(b, 8)), 24) << "positive: stored bottom-up";
  EXPECT_EQ(Le16(b, 12), 1);
  EXPECT_EQ(Le16(b, 14), 4);
  EXPECT_EQ(Le32(b, 16), 0u) << "no compression";
  EXPECT_EQ(Le32(b, 20), 288u);
  ExpectStandardPalette(b, 40);

  // Pixel (x, y) with y counted from the bottom row, as stored.
  auto pixel = [&](int x, int y) {
    // Two pixels share a byte, the left one in the high half, and a row of 12 bytes needs no
    // padding. Pixel (5, 2) is the low half of byte 104 + 24 + 2 = 130.
    const std::uint8_t v = b[104 + static_cast<std::size_t>(y) * 12 + static_cast<std::size_t>(x / 2)];
    return x % 2 == 0 ? v >> 4 : v & 0x0F;
  };
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(pixel(i, 0), 3) << "bottom border at " << i;
    EXPECT_EQ(pixel(i, 23), 3) << "top border at " << i;
    EXPECT_EQ(pixel(0, i), 3) << "left border at " << i;
    EXPECT_EQ(pixel(23, i), 3) << "right border at " << i;
  }
  int count[16] = {};
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) ++count[pixel(x, y)];
  // These two lists and the background, 3, cover all sixteen indices, so a stray colour anywhere
  // in the picture fails. 9 and 11 draw the hand, 12 and 14 the cuff.
  for (int colour : {9, 11, 12, 14}) EXPECT_GT(count[colour], 0) << "colour " << colour;
  for (int colour : {0, 1, 2, 4, 5, 6, 7, 8, 10, 13, 15}) EXPECT_EQ(count[colour], 0) << "colour " << colour;
  EXPECT_GT(count[9] + count[11], count[12] + count[14]) << "the hand is larger than its cuff";

  // The same picture in every package: each is compared with another one.
  const auto& all = Packages();
  std::size_t self = 0;
  while (self < all.size() && all[self].Name != GetParam().Name) ++self;
  ASSERT_LT(self, all.size());
  // The next package, wrapping round at the end: 3 with 4, 4 with 5, 5 with 3, which ties all
  // three together. The vector is kept in a variable because Resource returns a reference into it.
  const auto other = ResourcesOf(all[(self + 1) % all.size()].Path());
  EXPECT_EQ(b, Resource(other, RT_BITMAP, "TVENNICK").Data);
}

// One node of a version block: length, value length, type, key, value,
// children, each part on a 4-byte boundary.
struct VersionNode {
  std::string Key;
  std::uint16_t Type = 0;
  Bytes Value;
  std::vector<VersionNode> Children;
  // The value as narrow text, up to the first 16-bit unit that is zero in both bytes or to the
  // end. Only the low byte of each unit is kept, which is enough for the plain ASCII texts
  // expected here.
  std::string Text() const {
    std::string s;
    for (std::size_t i = 0; i + 1 < Value.size() && (Value[i] | Value[i + 1]); i += 2)
      s.push_back(static_cast<char>(Value[i]));
    return s;
  }
  // Gives the first child with this key, as a reference that holds only while this node lives. A
  // missing key throws, so that calls can be chained without a check between them.
  const VersionNode& Child(const std::string& K) const {
    for (const auto& c : Children)
      if (c.Key == K) return c;
    throw std::runtime_error("no version node " + K);
  }
};

// Reads the node at offset `at` and, by recursion, those inside it. Boundaries are counted from
// the start of d, not of the node. In the root the 15-letter key ends with its zero at 38, the
// value starts at 40, and after its 52 bytes the children start at 92.
VersionNode ParseVersionNode(const Bytes& d, std::size_t at) {
  VersionNode n;
  const std::size_t end = at + Le16(d, at);
  const std::size_t valueLength = Le16(d, at + 2);
  n.Type = Le16(d, at + 4);
  std::size_t p = at + 6;
  for (; Le16(d, p) != 0; p += 2) n.Key.push_back(static_cast<char>(d.at(p)));
  p = (p + 2 + 3) & ~std::size_t{3};
  // A text node (type 1) gives its value's length in 16-bit units, any other in bytes.
  const std::size_t valueBytes = n.Type == 1 ? valueLength * 2 : valueLength;
  if (p + valueBytes > end) throw std::runtime_error("version value beyond its node");
  n.Value.assign(d.begin() + static_cast<long>(p), d.begin() + static_cast<long>(p + valueBytes));
  p = (p + valueBytes + 3) & ~std::size_t{3};
  while (p < end) {
    n.Children.push_back(ParseVersionNode(d, p));
    // A node's length leaves out the padding after it, hence the rounding up to reach the next
    // sibling.
    p = (p + Le16(d, p) + 3) & ~std::size_t{3};
  }
  return n;
}

TEST_P(PackageResources, VersionBlockFixedPartStringTableAndTranslation) {
  if (!GetParam().HasVersion) {
    // A package without a version block must not carry one at all.
    EXPECT_EQ(FindResource(All, TResId::Of(RT_VERSION), TResId::Of(1)), nullptr);
    return;
  }
  const Bytes& d = Resource(All, RT_VERSION, 1).Data;
  const VersionNode root = ParseVersionNode(d, 0);
  EXPECT_EQ(root.Key, "VS_VERSION_INFO");
  ASSERT_EQ(root.Value.size(), 52u);
  const struct {
    std::size_t At;
    std::uint32_t Want;
    const char* What;
  } fixed[] = {
      {0, 0xFEEF04BD, "signature"},
      {8, 0x00010000, "file version MS"},
      {12, 0, "file version LS"},
      {16, 0x00010000, "product version MS"},
      {20, 0, "product version LS"},
      {24, 0x3F, "flag mask"},
      {28, 0, "flags"},
      {32, 4, "operating system"},
      {36, 1, "file type"},
      {40, 0, "subtype"},
      {44, 0, "file date MS"},
      {48, 0, "file date LS"},
  };
  for (const auto& f : fixed) EXPECT_EQ(Le32(root.Value, f.At), f.Want) << f.What;

  // The key is the language and the code page in hex: 0C0A, and 04E4, which is 1252. The
  // Translation value below must hold the same pair as numbers.
  const VersionNode& table = root.Child("StringFileInfo").Child("0C0A04E4");
  std::vector<std::pair<std::string, std::string>> strings;
  for (const auto& s : table.Children) strings.emplace_back(s.Key, s.Text());
  // The 4.0 package has the string table but nothing in it; the 5.0 one has ten strings, compared
  // in their order.
  if (GetParam().Version == 4) {
    EXPECT_TRUE(strings.empty());
  } else {
    const std::vector<std::pair<std::string, std::string>> want = {
        {"CompanyName", ""},           {"FileDescription", ""}, {"FileVersion", "1.0.0.0"}, {"InternalName", ""},
        {"LegalCopyright", ""},        {"LegalTrademarks", ""}, {"OriginalFilename", ""},   {"ProductName", ""},
        {"ProductVersion", "1.0.0.0"}, {"Comments", ""},
    };
    EXPECT_EQ(strings, want);
  }
  const VersionNode& translation = root.Child("VarFileInfo").Child("Translation");
  ASSERT_EQ(translation.Value.size(), 4u);
  EXPECT_EQ(Le16(translation.Value, 0), 0x0C0A);
  EXPECT_EQ(Le16(translation.Value, 2), 1252);
}

TEST_P(PackageResources, MainIconIsOne32By32SixteenColourImage) {
  if (!GetParam().HasIcon) {
    EXPECT_EQ(FindResource(All, TResId::Of(RT_GROUP_ICON), TResId::Of("MAINICON")), nullptr);
    return;
  }
  const Bytes& group = Resource(All, RT_GROUP_ICON, "MAINICON").Data;
  // A 6-byte header and one 14-byte entry, whose fields therefore start at offset 6.
  ASSERT_EQ(group.size(), 6u + 14u);
  EXPECT_EQ(Le16(group, 2), 1) << "an icon";
  EXPECT_EQ(Le16(group, 4), 1) << "one image";
  EXPECT_EQ(group[6], 32);
  EXPECT_EQ(group[7], 32);
  EXPECT_EQ(group[8], 16);
  EXPECT_EQ(Le16(group, 12), 4) << "bits per pixel";
  EXPECT_EQ(Le32(group, 14), 744u);
  // The entry ends with the number of the RT_ICON resource that holds the image, so the image is
  // found through the group. Its 744 bytes are 40 of header, 64 of palette, 512 of pixels and 128
  // of mask.
  const Bytes& image = Resource(All, RT_ICON, Le16(group, 18)).Data;
  ASSERT_EQ(image.size(), 744u);
  EXPECT_EQ(Le32(image, 0), 40u);
  EXPECT_EQ(Le32(image, 4), 32u);
  EXPECT_EQ(Le32(image, 8), 64u) << "colour image and mask";
  EXPECT_EQ(Le16(image, 14), 4);
  ExpectStandardPalette(image, 40);
}

// What the package carries is what the resource compiler made of its script,
// resource for resource, whichever way the module format keeps it.
TEST_P(PackageResources, AreTheResourceCompilersOutputUnchanged) {
  const Bytes res = ReadFile(std::string(VENNICK_RES_DIR) + "/" + GetParam().Name + ".res");
  std::vector<TResource> compiled;
  AnsiString error;
  ASSERT_TRUE(ReadResFile(res.data(), res.size(), compiled, error)) << error;
  // Equal counts keep compiled[i] in range below; the order must agree too.
  ASSERT_EQ(All.size(), compiled.size());
  for (std::size_t i = 0; i < All.size(); ++i) {
    EXPECT_EQ(Describe(All[i]), Describe(compiled[i]));
    EXPECT_TRUE(All[i].Data == compiled[i].Data) << Describe(All[i]);
  }
}

// CaseName gives names such as vennickpkg5, which are unique and hold only letters and digits, as
// googletest requires.
INSTANTIATE_TEST_SUITE_P(All, PackageResources, ::testing::ValuesIn(Packages()),
                         [](const auto& p) { return CaseName(p.param); });

}  // namespace
