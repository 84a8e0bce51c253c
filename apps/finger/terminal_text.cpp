#include "terminal_text.h"

#include <cstdint>
#include <cstring>

namespace vennick_cli {

namespace {

constexpr unsigned char TAB = '\t';
constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';
constexpr unsigned char DEL = 0x7F;

bool IsControl(unsigned char Low) { return Low < 0x20 || Low == DEL; }
bool IsPlainAscii(unsigned char C) { return C >= 0x20 && C < DEL; }

// Collects the safe text and hands it on in pieces of at most PieceSize.
class TPieces {
 public:
  explicit TPieces(const TTextSink& Sink) : FSink(Sink) { FBuffer.reserve(PieceSize); }

  void Put(std::string_view Bytes) {
    if (!FOk) return;
    if (FBuffer.size() + Bytes.size() > PieceSize) Flush();
    FBuffer.append(Bytes);
  }
  void Put(char C) { Put(std::string_view(&C, 1)); }
  // Bytes that pass unchanged: a long run goes to the sink as it stands,
  // without a copy, after what was collected before it.
  void PutRun(std::string_view Bytes) {
    if (Bytes.size() < DirectRun) {
      Put(Bytes);
      return;
    }
    Flush();
    for (std::size_t at = 0; at < Bytes.size() && FOk; at += PieceSize) FOk = FSink(Bytes.substr(at, PieceSize));
  }
  bool Flush() {
    if (FOk && !FBuffer.empty()) FOk = FSink(FBuffer);
    FBuffer.clear();
    return FOk;
  }
  bool Ok() const { return FOk; }

 private:
  // Shorter runs are collected, so that a text of many short runs is not
  // written a few bytes at a time.
  static constexpr std::size_t DirectRun = 4096;
  const TTextSink& FSink;
  std::string FBuffer;
  bool FOk = true;
};

// A byte shown on its own: printable ASCII as it is, a control byte in caret
// form, a high byte as M- and the form of its low seven bits. In the byte
// form a high byte whose low bits are printable passes as it is, as finger(1)
// lets it (a Latin-1 letter, a piece of a UTF-8 sequence).
void PutByte(TPieces& Out, unsigned char C, TTextForm Form) {
  const auto low = static_cast<unsigned char>(C & 0x7F);
  if (C & 0x80) {
    if (Form == TTextForm::Bytes && !IsControl(low)) {
      Out.Put(static_cast<char>(C));
      return;
    }
    Out.Put("M-");
  }
  if (!IsControl(low)) {
    Out.Put(static_cast<char>(low));
    return;
  }
  const char caret[2] = {'^', low == DEL ? '?' : static_cast<char>(low + '@')};
  Out.Put(std::string_view(caret, 2));
}

// The length of the well-formed UTF-8 sequence at Text[I] (shortest form, no
// surrogates, nothing above U+10FFFF), 0 when there is none; its code point
// goes to CodePoint.
std::size_t Utf8Sequence(std::string_view Text, std::size_t I, char32_t& CodePoint) {
  const auto at = [&](std::size_t K) { return static_cast<unsigned char>(Text[I + K]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (Text.size() - I < length || at(1) < low || at(1) > high) return 0;
  char32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if (k > 1 && (at(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(k) & 0x3F);
  }
  CodePoint = cp;
  return length;
}

// Bytes that pass as they are: printable ASCII, and in a response TAB and LF
// (a CR before an LF is the CR's to drop).
bool Passes(unsigned char C, bool Lines) { return IsPlainAscii(C) || (Lines && (C == TAB || C == LF)); }

// The end of the run of bytes from I on that pass as they are. Eight bytes
// are judged at once while all of them are printable ASCII; a word that holds
// another byte is gone through one byte at a time.
std::size_t RunEnd(std::string_view Text, std::size_t I, bool Lines) {
  constexpr std::uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
  const char* p = Text.data();
  const std::size_t n = Text.size();
  for (;;) {
    for (; n - I >= 8; I += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + I, 8);
      // Some byte below 0x20; some byte that is DEL; some byte of 0x80 or
      // above (the first two hold exactly for words without the third).
      const std::uint64_t below = (w - Ones * 0x20) & ~w & Highs;
      const std::uint64_t del = ((w ^ (Ones * 0x7F)) - Ones) & ~(w ^ (Ones * 0x7F)) & Highs;
      if ((below | del | (w & Highs)) != 0) break;
    }
    if (I >= n || !Passes(static_cast<unsigned char>(p[I]), Lines)) return I;
    ++I;
  }
}

// The format characters (general category Cf) and the line and paragraph
// separators: invisible, and some of them (the bidirectional overrides and
// isolates) reorder the text around them, so that a line would read
// otherwise than it is.
bool IsFormatCharacter(char32_t C) {
  static constexpr struct {
    char32_t First, Last;
  } Ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& r : Ranges)
    if (C <= r.Last) return C >= r.First;
  return false;
}

// A character shown by its number: <U+202E>.
void PutCodePoint(TPieces& Out, char32_t C) {
  char text[16];
  int length = 0;
  text[length++] = '<';
  text[length++] = 'U';
  text[length++] = '+';
  int digits = 4;
  while (digits < 6 && (C >> (4 * digits)) != 0) ++digits;
  for (int d = digits - 1; d >= 0; --d) text[length++] = "0123456789ABCDEF"[(C >> (4 * d)) & 0xF];
  text[length++] = '>';
  Out.Put(std::string_view(text, static_cast<std::size_t>(length)));
}

// Shows Text in Form; Lines says whether CR, LF and TAB lay out the text (a
// response) or are shown like any other control byte (a message of one line).
bool Filter(std::string_view Text, TTextForm Form, bool Lines, TPieces& Out) {
  for (std::size_t i = 0; i < Text.size() && Out.Ok();) {
    if (const std::size_t end = RunEnd(Text, i, Lines); end > i) {
      Out.PutRun(Text.substr(i, end - i));
      i = end;
      continue;
    }
    const auto c = static_cast<unsigned char>(Text[i]);
    if (Form == TTextForm::Utf8 && c >= 0x80) {
      char32_t cp = 0;
      if (const std::size_t n = Utf8Sequence(Text, i, cp)) {
        if (cp < 0xA0)
          PutByte(Out, static_cast<unsigned char>(cp), Form);  // a C1 control, shown as its single byte
        else if (IsFormatCharacter(cp))
          PutCodePoint(Out, cp);
        else
          Out.Put(Text.substr(i, n));
        i += n;
        continue;
      }
    }
    if (Lines) {
      // finger(1) judges line breaks by the low seven bits, so a CR or LF
      // with the high bit set (left over from 8-bit line disciplines) still
      // breaks the line. In UTF-8 such a byte belongs to a character, or is
      // shown as a stray byte.
      const auto lineByte = [&](std::size_t K) {
        const auto b = static_cast<unsigned char>(Text[K]);
        return Form == TTextForm::Bytes ? static_cast<unsigned char>(b & 0x7F) : b;
      };
      const unsigned char line = lineByte(i);
      if (line == CR) {
        // A bare CR would send the cursor back over text already printed,
        // which lets a response hide what is on the line; it breaks the line.
        if (i + 1 >= Text.size() || lineByte(i + 1) != LF) Out.Put('\n');
        ++i;
        continue;
      }
      if (line == LF || c == TAB) {
        Out.Put(static_cast<char>(c == TAB ? TAB : LF));
        ++i;
        continue;
      }
    }
    PutByte(Out, c, Form);
    ++i;
  }
  return Out.Flush();
}

}  // namespace

bool WriteTerminalSafe(std::string_view Response, TTextForm Form, const TTextSink& Sink) {
  TPieces out(Sink);
  return Filter(Response, Form, true, out);
}

std::string TerminalSafe(std::string_view Response, TTextForm Form) {
  std::string all;
  WriteTerminalSafe(Response, Form, [&](std::string_view Piece) {
    all += Piece;
    return true;
  });
  return all;
}

std::string OneLineSafe(std::string_view Text, TTextForm Form) {
  std::string all;
  const TTextSink sink = [&](std::string_view Piece) {
    all += Piece;
    return true;
  };
  TPieces out(sink);
  Filter(Text, Form, false, out);
  return all;
}

}  // namespace vennick_cli
