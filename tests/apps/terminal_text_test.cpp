// The terminal filter in process: the table of exact outputs, whole and in
// pieces however the response is cut, and the word-at-a-time judgement of
// each byte on its own.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_cases.h"

namespace {

using apps_test::TOutputCase;
using vennick_cli::TTextForm;

// The response handed to the writer in the pieces that the cuts make.
std::string InPieces(std::string_view Response, TTextForm Form, const std::vector<std::size_t>& Cuts) {
  std::string all;
  vennick_cli::TSafeWriter writer(Form, [&](std::string_view Piece) {
    all += Piece;
    return true;
  });
  std::size_t from = 0;
  for (const std::size_t cut : Cuts) {
    EXPECT_TRUE(writer.Write(Response.substr(from, cut - from)));
    from = cut;
  }
  EXPECT_TRUE(writer.Write(Response.substr(from)));
  EXPECT_TRUE(writer.Finish());
  return all;
}

void ExpectTheSameInPieces(const std::vector<TOutputCase>& Cases, TTextForm Form) {
  for (const TOutputCase& c : Cases) {
    const std::string_view response = c.Response;
    EXPECT_EQ(vennick_cli::TerminalSafe(response, Form), c.Printed) << c.Name;
    // Every cut in two near the start and the end (where the long cases
    // differ from their middle), and one byte at a time for the short ones.
    for (std::size_t cut = 0; cut <= response.size(); ++cut) {
      if (cut > 40 && cut + 40 < response.size()) cut = response.size() - 40;
      ASSERT_EQ(InPieces(response, Form, {cut}), c.Printed) << c.Name << ", cut at " << cut;
    }
    if (response.size() > 200) continue;
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < response.size(); ++at) everyByte.push_back(at);
    EXPECT_EQ(InPieces(response, Form, everyByte), c.Printed) << c.Name << ", a byte at a time";
  }
}

TEST(TerminalText, GivesTheTableWholeAndInPiecesCutAnywhere) {
  ExpectTheSameInPieces(apps_test::OutputCases, TTextForm::Bytes);
  ExpectTheSameInPieces(apps_test::Utf8OutputCases, TTextForm::Utf8);
}

// Neither a CR nor the start of a character waits for a next piece that
// never comes: Finish shows them as the end of a whole response would.
TEST(TerminalText, FinishShowsWhatWasHeld) {
  const struct {
    TTextForm Form;
    std::string Piece;
    std::string Held;  // what the piece alone shows before Finish
    std::string Shown;
  } cases[] = {
      {TTextForm::Bytes, "ab\r", "ab", "ab\n"},           {TTextForm::Bytes, "ab\x8d", "ab", "ab\n"},
      {TTextForm::Utf8, "ab\xe2\x80", "ab", "abM-bM-^@"}, {TTextForm::Utf8, "ab\xf0\x9f\x8c", "ab", "abM-pM-^_M-^L"},
      {TTextForm::Utf8, "ab\xe2(", "abM-b(", "abM-b("},
  };
  for (const auto& c : cases) {
    std::string all;
    vennick_cli::TSafeWriter writer(c.Form, [&](std::string_view Piece) {
      all += Piece;
      return true;
    });
    writer.Write(c.Piece);
    EXPECT_EQ(all, c.Held) << c.Piece;
    writer.Finish();
    EXPECT_EQ(all, c.Shown) << c.Piece;
  }
}

// Whatever the bytes beside it, a byte is flagged exactly when it does not
// pass as it is: a flag that leaked from one byte to another would show in
// a machine of the other byte order as a control byte let through.
TEST(TerminalText, TheWordAtATimeJudgesEachByteOnItsOwn) {
  for (const bool lines : {false, true}) {
    const auto passes = [&](unsigned B) { return (B >= 0x20 && B < 0x7F) || (lines && (B == '\t' || B == '\n')); };
    for (unsigned subject = 0; subject < 256; ++subject) {
      for (unsigned neighbour = 0; neighbour < 256; ++neighbour) {
        for (unsigned lane = 0; lane < 8; ++lane) {
          std::uint64_t word = 0;
          for (unsigned k = 0; k < 8; ++k) word |= std::uint64_t{k == lane ? subject : neighbour} << (8 * k);
          std::uint64_t expected = 0;
          for (unsigned k = 0; k < 8; ++k)
            if (!passes(k == lane ? subject : neighbour)) expected |= std::uint64_t{0x80} << (8 * k);
          ASSERT_EQ(vennick_cli::StopFlags(word, lines), expected)
              << "byte " << subject << " beside " << neighbour << " in lane " << lane << (lines ? ", lines" : "");
        }
      }
    }
  }
}

}  // namespace
