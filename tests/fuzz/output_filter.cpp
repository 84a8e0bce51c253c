// The client's terminal filter on hostile responses. It must never let a
// byte through that a terminal would act on, in either form, must leave
// plain text as it is, and must give the same bytes for a response that
// arrives in pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal_text.h"

namespace {

using vennick_cli::TTextForm;

void Require(bool Condition) {
  if (!Condition) std::abort();
}

bool IsC0OrDel(unsigned char C) { return C < 0x20 || C == 0x7F; }

// Bytes form: no control byte but TAB and LF, and no high byte whose low
// seven bits are one.
void CheckBytes(std::string_view Out, bool OneLine) {
  for (const char ch : Out) {
    const auto c = static_cast<unsigned char>(ch);
    const bool layout = !OneLine && (c == '\t' || c == '\n');
    Require(layout || !IsC0OrDel(static_cast<unsigned char>(c & 0x7F)));
  }
}

// UTF-8 form: well-formed UTF-8 throughout, with no C0, DEL or C1 character
// but TAB and LF.
void CheckUtf8(std::string_view Out, bool OneLine) {
  for (std::size_t i = 0; i < Out.size();) {
    const auto c = static_cast<unsigned char>(Out[i]);
    if (c < 0x80) {
      Require((!OneLine && (c == '\t' || c == '\n')) || !IsC0OrDel(c));
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    Require(c >= 0xC2 && c <= 0xF4 && i + n <= Out.size());
    char32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(Out[i + k]);
      Require((b & 0xC0) == 0x80);
      cp = (cp << 6) | (b & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    Require(cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && cp >= 0xA0);
    // Nothing that reorders or hides text: the bidirectional controls, the
    // separators, the zero-width characters and the byte-order mark.
    Require(!(cp >= 0x200B && cp <= 0x200F) && !(cp >= 0x2028 && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069) &&
            cp != 0xFEFF);
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view in(reinterpret_cast<const char*>(Data), Size);
  bool plain = true;
  for (const char ch : in)
    plain = plain && static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F;
  for (const TTextForm form : {TTextForm::Bytes, TTextForm::Utf8}) {
    std::string out;
    const bool written = vennick_cli::WriteTerminalSafe(in, form, [&](std::string_view Piece) {
      Require(!Piece.empty() && Piece.size() <= vennick_cli::PieceSize);
      out += Piece;
      return true;
    });
    Require(written);
    const std::string line = vennick_cli::OneLineSafe(in, form);
    if (form == TTextForm::Bytes) {
      CheckBytes(out, false);
      CheckBytes(line, true);
    } else {
      CheckUtf8(out, false);
      CheckUtf8(line, true);
    }
    if (plain) Require(out == in && line == in);
    // In pieces, cut where the first byte says, the same bytes.
    if (!in.empty()) {
      std::string pieces;
      vennick_cli::TSafeWriter writer(form, [&](std::string_view Piece) {
        pieces += Piece;
        return true;
      });
      const std::size_t step = static_cast<unsigned char>(in[0]) % 7 + 1;
      for (std::size_t at = 0; at < in.size(); at += step) Require(writer.Write(in.substr(at, step)));
      Require(writer.Finish());
      Require(pieces == out);
    }
    // A refusing sink stops the filter at its first piece.
    int pieces = 0;
    const bool written_all = vennick_cli::WriteTerminalSafe(in, form, [&](std::string_view) {
      ++pieces;
      return false;
    });
    Require(pieces == 0 ? written_all : pieces == 1 && !written_all);
  }
  return 0;
}
