#include "terminal_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Sixty-four bytes a step where the processor can drop bytes from a vector
// (AVX-512 VBMI2), asked once, as the first text is shown: a build for
// x86-64 with GCC or Clang, unless VENNICK_TEXTSAFE_BASELINE asks for the
// baseline's instructions alone (the suite builds the filter both ways).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VENNICK_TEXTSAFE_BASELINE)
#define VENNICK_TEXTSAFE_WIDE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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
  explicit TPieces(const TTextSink& Sink) : FSink(Sink), FBuffer(new char[PieceSize]) {}

  void Put(std::string_view Bytes) {
    if (!FOk) return;
    if (Bytes.size() > PieceSize - FUsed) Flush();
    std::memcpy(FBuffer.get() + FUsed, Bytes.data(), Bytes.size());
    FUsed += Bytes.size();
  }
  void Put(char C) { Put(std::string_view(&C, 1)); }
  // Bytes that pass unchanged, handed to the sink as they stand, without a
  // copy, after what was collected before them.
  void PutDirect(std::string_view Bytes) {
    Flush();
    for (std::size_t at = 0; at < Bytes.size() && FOk; at += PieceSize) FOk = FSink(Bytes.substr(at, PieceSize));
  }
  // The room left in the piece being collected, for bytes written there
  // directly and then counted with Used.
  char* Room() { return FBuffer.get() + FUsed; }
  std::size_t RoomSize() const { return PieceSize - FUsed; }
  void Used(std::size_t Count) { FUsed += Count; }
  bool Empty() const { return FUsed == 0; }
  bool Flush() {
    if (FOk && FUsed > 0) FOk = FSink(std::string_view(FBuffer.get(), FUsed));
    FUsed = 0;
    return FOk;
  }
  bool Ok() const { return FOk; }

 private:
  const TTextSink& FSink;
  std::unique_ptr<char[]> FBuffer;
  std::size_t FUsed = 0;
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

// What a lead byte says of a well-formed UTF-8 sequence (shortest form, no
// surrogates, nothing above U+10FFFF): its length, and the bounds of its
// second byte; a length of 0 when the byte leads none.
struct TUtf8Lead {
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF;
};
TUtf8Lead Utf8Lead(unsigned char Lead) {
  TUtf8Lead r;
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    r.Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    r.Length = 3;
    if (Lead == 0xE0) r.Low = 0xA0;
    if (Lead == 0xED) r.High = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    r.Length = 4;
    if (Lead == 0xF0) r.Low = 0x90;
    if (Lead == 0xF4) r.High = 0x8F;
  }
  return r;
}

// The length of the well-formed UTF-8 sequence at Text[I] (shortest form, no
// surrogates, nothing above U+10FFFF), 0 when there is none; its code point
// goes to CodePoint.
std::size_t Utf8Sequence(std::string_view Text, std::size_t I, char32_t& CodePoint) {
  const auto at = [&](std::size_t K) { return static_cast<unsigned char>(Text[I + K]); };
  const unsigned char lead = at(0);
  const auto [length, low, high] = Utf8Lead(lead);
  if (length == 0) return 0;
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

constexpr std::uint64_t Ones = 0x0101010101010101u;
constexpr std::uint64_t Highs = Ones * 0x80;
constexpr std::uint64_t Lows = Ones * 0x7F;

// The high bit of every byte of W that is zero. Exact for each byte on its
// own: no sum carries from one byte into the next, so that the flags do not
// depend on the order in which the machine keeps the bytes of a word.
std::uint64_t ZeroBytes(std::uint64_t W) { return ~(((W & Lows) + Lows) | W) & Highs; }

}  // namespace

std::uint64_t StopFlags(std::uint64_t W, bool Lines) {
  const std::uint64_t low = W & Lows;
  const std::uint64_t printable = (low + Ones * (0x80 - 0x20)) & Highs;  // low seven bits 0x20 and up
  const std::uint64_t del = (low + Ones) & Highs;                        // low seven bits 0x7F
  std::uint64_t layout = 0;
  if (Lines) layout = ZeroBytes(W ^ (Ones * TAB)) | ZeroBytes(W ^ (Ones * LF));
  return (W & Highs) | del | (Highs & ~printable & ~layout);
}

namespace {

// The number of bytes, in the order they lie in memory, before the first
// flagged one of a word loaded from them (8 when none is flagged).
std::size_t BeforeFirstFlag(std::uint64_t Flags) {
  if (Flags == 0) return 8;
  if constexpr (std::endian::native == std::endian::big)
    return static_cast<std::size_t>(std::countl_zero(Flags)) / 8;
  else
    return static_cast<std::size_t>(std::countr_zero(Flags)) / 8;
}

// How many of the 8 bytes at P pass as they are before the first that does
// not; the bytes go to Word.
std::size_t PassingPrefix(const char* P, bool Lines, std::uint64_t& Word) {
  std::memcpy(&Word, P, 8);
  return BeforeFirstFlag(StopFlags(Word, Lines));
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the machine has the instructions for it
// (every x86-64 does); the word at a time elsewhere, and for the last bytes.
// Each lane is compared on its own, so byte order plays no part here either.
constexpr std::size_t Block = 16;

__m128i LoadBlock(const char* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); }

// The lanes of V that do not pass as they are.
__m128i BlockStops(__m128i V, bool Lines) {
  // As signed bytes, 0x80 and above are below 0x20 as well.
  const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(V, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(V, _mm_set1_epi8(0x7F)));
  if (!Lines) return stop;
  const __m128i layout = _mm_or_si128(_mm_cmpeq_epi8(V, _mm_set1_epi8(TAB)), _mm_cmpeq_epi8(V, _mm_set1_epi8(LF)));
  return _mm_andnot_si128(layout, stop);
}

unsigned Mask(__m128i Lanes) { return static_cast<unsigned>(_mm_movemask_epi8(Lanes)); }
#endif

// The end of the run of bytes from I on that pass as they are.
std::size_t RunEnd(std::string_view Text, std::size_t I, bool Lines) {
  const char* p = Text.data();
  const std::size_t n = Text.size();
#if defined(__SSE2__)
  for (; n - I >= Block; I += Block)
    if (const unsigned stops = Mask(BlockStops(LoadBlock(p + I), Lines)))
      return I + static_cast<std::size_t>(std::countr_zero(stops));
#endif
  for (std::uint64_t w = 0;;) {
    while (n - I >= 8) {
      const std::size_t passing = PassingPrefix(p + I, Lines, w);
      I += passing;
      if (passing < 8) return I;
    }
    if (I >= n || !Passes(static_cast<unsigned char>(p[I]), Lines)) return I;
    ++I;
  }
}

#if defined(VENNICK_TEXTSAFE_WIDE)
// Whether the processor has the instructions and the system keeps their
// registers (the upper halves of the vectors and the masks) across a switch
// of threads. Asked with cpuid at the first use, not as the program starts:
// in a virtual machine each cpuid is a trip to the host.
bool HasWideBlocks() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned SavedState = 0xE6;  // SSE, AVX, the masks and both halves of the upper vectors
    if ((low & SavedState) != SavedState) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (c & bit_AVX512VBMI2) != 0;
  }();
  return has;
}

// Sixty-four bytes a step, for as long as every stop among them is the CR of
// a CR LF: the bytes but those CRs are packed to the front of the vector and
// stored whole. Returns where it stopped; Used counts what it stored. The
// second load reaches a byte past the step, the store up to a step past the
// room used: hence the margins.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) std::size_t CopyLinesWide(const char* P, std::size_t N,
                                                                                  std::size_t I, char* To,
                                                                                  std::size_t Room, std::size_t& Used) {
  constexpr std::size_t Step = 64;
  const __m512i cr = _mm512_set1_epi8(CR), lf = _mm512_set1_epi8(LF), tab = _mm512_set1_epi8(TAB);
  const __m512i space = _mm512_set1_epi8(0x20), del = _mm512_set1_epi8(0x7F);
  while (N - I > Step && Room - Used >= Step) {
    const char* at = P + I;
    const __m512i v = _mm512_loadu_si512(at);
    const __mmask64 crs = _mm512_cmpeq_epi8_mask(v, cr) & _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 1), lf);
    // As signed bytes, 0x80 and above are below 0x20 as well.
    const __mmask64 stops = _mm512_cmplt_epi8_mask(v, space) | _mm512_cmpeq_epi8_mask(v, del);
    const __mmask64 layout = _mm512_cmpeq_epi8_mask(v, tab) | _mm512_cmpeq_epi8_mask(v, lf);
    if ((stops & ~layout & ~crs) != 0) break;
    _mm512_storeu_si512(To + Used, _mm512_maskz_compress_epi8(~crs, v));
    Used += Step - static_cast<std::size_t>(__builtin_popcountll(crs));
    I += Step;
  }
  return I;
}
#endif

#if defined(__SSE2__)
// Two blocks a step, while every stop in them is the CR of a CR LF (a line's
// end, which finger text has every few dozen bytes): the 32 bytes are stored
// whole, and then, for each CR in turn, the 32 from just past it on over it,
// one place further back for each CR before it. Each store keeps what the
// ones before it put before its CR. The loads reach up to 64 bytes on, the
// stores as far past the room used: hence the margins. I and Used move on
// past what it stored.
void CopyLinesInPairs(const char* P, std::size_t N, std::size_t& I, char* To, std::size_t Room, std::size_t& Used) {
  const __m128i cr = _mm_set1_epi8(CR), lf = _mm_set1_epi8(LF);
  while (N - I > 4 * Block && Room - Used >= 4 * Block) {
    const char* at = P + I;
    const __m128i lo = LoadBlock(at), hi = LoadBlock(at + Block);
    const unsigned crs = Mask(_mm_and_si128(_mm_cmpeq_epi8(lo, cr), _mm_cmpeq_epi8(LoadBlock(at + 1), lf))) |
                         Mask(_mm_and_si128(_mm_cmpeq_epi8(hi, cr), _mm_cmpeq_epi8(LoadBlock(at + Block + 1), lf)))
                             << Block;
    const unsigned stops = Mask(BlockStops(lo, true)) | Mask(BlockStops(hi, true)) << Block;
    if ((stops & ~crs) != 0) return;
    char* out = To + Used;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Block), hi);
    std::size_t dropped = 0;
    for (unsigned m = crs; m != 0; m &= m - 1, ++dropped) {
      const auto c = static_cast<std::size_t>(std::countr_zero(m));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c - dropped), LoadBlock(at + c + 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c - dropped + Block), LoadBlock(at + c + 1 + Block));
    }
    Used += 2 * Block - dropped;
    I += 2 * Block;
  }
}
#endif

// Copies the bytes from I on that pass as they are into the piece being
// collected, and drops each CR of a CR LF in a response, until another byte
// comes or the piece is full; returns where it stopped. The common text of a
// response, lines of printable ASCII and TAB ending in CR LF, takes no other
// path: a block or a word at a time, each stored whole and only the bytes
// that pass counted.
std::size_t CopyPlain(std::string_view Text, std::size_t I, bool Lines, TPieces& Out) {
  const char* p = Text.data();
  const std::size_t n = Text.size();
  char* to = Out.Room();
  const std::size_t room = Out.RoomSize();
  std::size_t used = 0;
#if defined(__SSE2__)
  // Blocks in a row that the step below took whole: a text that runs plain
  // for two of them goes on in wider steps, for as long as it stays plain. A
  // text with a stop every few bytes (one of many characters outside ASCII)
  // never tries those, which would find a stop at once.
  int plainBlocks = 0;
#endif
  while (I < n && used < room) {
#if defined(__SSE2__)
    if (Lines && plainBlocks >= 2) {
      plainBlocks = 0;
#if defined(VENNICK_TEXTSAFE_WIDE)
      if (HasWideBlocks()) I = CopyLinesWide(p, n, I, to, room, used);
#endif
      CopyLinesInPairs(p, n, I, to, room, used);
      if (I >= n || used >= room) break;
    }
    // A block whose only stop is the CR of one CR LF (a line's end) is
    // stored twice, without a branch: whole, and from just past the CR on
    // over it. The second load may reach 16 bytes past the CR, the stores
    // as far past the piece's room: hence the margins.
    if (Lines && n - I > 2 * Block && room - used >= 2 * Block) {
      const char* at = p + I;
      const __m128i v = LoadBlock(at);
      const unsigned crs = Mask(
          _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(CR)), _mm_cmpeq_epi8(LoadBlock(at + 1), _mm_set1_epi8(LF))));
      if ((Mask(BlockStops(v, true)) & ~crs) == 0 && (crs & (crs - 1)) == 0) {
        const auto cr = static_cast<std::size_t>(std::countr_zero(crs | (1u << Block)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + used), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + used + cr), LoadBlock(at + cr + 1));
        used += Block - (crs != 0 ? 1 : 0);
        I += Block;
        ++plainBlocks;
        continue;
      }
    }
    plainBlocks = 0;
#endif
    if (n - I >= 8 && room - used >= 8) {
      std::uint64_t w = 0;
      const std::size_t passing = PassingPrefix(p + I, Lines, w);
      std::memcpy(to + used, &w, 8);
      used += passing;
      I += passing;
      if (passing == 8) continue;
    }
    const auto c = static_cast<unsigned char>(p[I]);
    if (Passes(c, Lines)) {
      to[used++] = static_cast<char>(c);
      ++I;
    } else if (Lines && c == CR && I + 1 < n && p[I + 1] == LF) {
      ++I;  // the LF that follows starts the next run
    } else {
      break;
    }
  }
  Out.Used(used);
  return I;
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

// A run of bytes that pass as they are this long goes to the sink as it
// stands; a shorter one is collected, so that a text of many short runs is
// not written a few bytes at a time.
constexpr std::size_t DirectRun = 4096;

// Whether the bytes from I to the end of Text begin a well-formed UTF-8
// sequence that the bytes still to come may complete.
bool Utf8Begins(std::string_view Text, std::size_t I) {
  const auto lead = static_cast<unsigned char>(Text[I]);
  const auto [length, low, high] = Utf8Lead(lead);
  if (length == 0) return false;
  const std::size_t present = Text.size() - I;
  if (present >= length) return false;
  for (std::size_t k = 1; k < present; ++k) {
    const auto b = static_cast<unsigned char>(Text[I + k]);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
  }
  return true;
}

// Shows Text in Form; Lines says whether CR, LF and TAB lay out the text (a
// response) or are shown like any other control byte (a message of one line).
// With More, further bytes follow Text: what its last bytes mean may depend
// on them (a CR before an LF, a UTF-8 sequence cut short), and the filter
// stops before such bytes. Returns how many bytes it took.
std::size_t Filter(std::string_view Text, TTextForm Form, bool Lines, bool More, TPieces& Out) {
  std::size_t i = 0;
  while (i < Text.size() && Out.Ok()) {
    // Once a piece has gone, a long run (a response of LF lines) goes out
    // as it stands; otherwise, and for the rest, through the piece.
    if (Out.Empty()) {
      if (const std::size_t end = RunEnd(Text, i, Lines); end - i >= DirectRun) {
        Out.PutDirect(Text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    if (Out.RoomSize() == 0 && !Out.Flush()) break;
    if (const std::size_t end = CopyPlain(Text, i, Lines, Out); end > i) {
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
      if (More && Utf8Begins(Text, i)) break;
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
        if (i + 1 >= Text.size() && More) break;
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
  return i;
}

}  // namespace

// What a response can end in that the next bytes decide: a CR, or the first
// three bytes of a UTF-8 sequence.
constexpr std::size_t MostHeld = 3;

struct TSafeWriter::TState {
  TState(TTextForm AForm, TTextSink ASink) : Form(AForm), Sink(std::move(ASink)), Pieces(Sink) {}
  TTextForm Form;
  TTextSink Sink;
  TPieces Pieces;
  char Held[MostHeld] = {};
  std::size_t HeldCount = 0;
};

TSafeWriter::TSafeWriter(TTextForm Form, TTextSink Sink) : FState(std::make_unique<TState>(Form, std::move(Sink))) {}
TSafeWriter::~TSafeWriter() = default;

bool TSafeWriter::Write(std::string_view Bytes) {
  TState& s = *FState;
  if (!s.Pieces.Ok()) return false;
  if (Bytes.empty()) return true;
  if (s.HeldCount > 0) {
    // The held bytes and enough of the new ones to decide them, through the
    // filter on their own: a few bytes, copied.
    char joined[MostHeld + 4];
    const std::size_t taken = std::min<std::size_t>(Bytes.size(), 4);
    std::memcpy(joined, s.Held, s.HeldCount);
    std::memcpy(joined + s.HeldCount, Bytes.data(), taken);
    const std::size_t total = s.HeldCount + taken;
    const std::size_t used = Filter(std::string_view(joined, total), s.Form, true, true, s.Pieces);
    if (used < s.HeldCount) {
      // Still undecided: the new bytes were too few, and are all in there.
      s.HeldCount = total - used;
      std::memmove(s.Held, joined + used, s.HeldCount);
      return s.Pieces.Flush();
    }
    Bytes.remove_prefix(used - s.HeldCount);
    s.HeldCount = 0;
  }
  const std::size_t used = Filter(Bytes, s.Form, true, true, s.Pieces);
  if (s.Pieces.Ok()) {
    s.HeldCount = Bytes.size() - used;
    std::memcpy(s.Held, Bytes.data() + used, s.HeldCount);
  }
  return s.Pieces.Flush();
}

bool TSafeWriter::Finish() {
  TState& s = *FState;
  if (s.HeldCount > 0) Filter(std::string_view(s.Held, s.HeldCount), s.Form, true, false, s.Pieces);
  s.HeldCount = 0;
  return s.Pieces.Flush();
}

bool WriteTerminalSafe(std::string_view Response, TTextForm Form, const TTextSink& Sink) {
  TPieces out(Sink);
  Filter(Response, Form, true, false, out);
  return out.Flush();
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
  Filter(Text, Form, false, false, out);
  out.Flush();
  return all;
}

}  // namespace vennick_cli
