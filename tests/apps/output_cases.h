// Responses and what finger(1) prints for each: the client suite checks
// vennick against this table, the oracle suite checks finger(1) itself.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace apps_test {

struct TOutputCase {
  const char* Name;
  std::string Response;
  std::string Printed;
};
inline void PrintTo(const TOutputCase& c, std::ostream* os) { *os << c.Name; }

// What finger(1) prints, as the client prints it in a single-byte locale.
inline const std::vector<TOutputCase> OutputCases = {
    {"CrLfBecomesLf", "one\r\ntwo\r\n", "one\ntwo\n"},
    {"NoLineEndAdded", "abc", "abc"},
    {"EmptyAnswer", "", ""},
    {"TabAndLfKept", "a\tb\n\n", "a\tb\n\n"},
    {"Escape", "\x1b[31mred\x1b[0m\n", "^[[31mred^[[0m\n"},
    {"BellAndBackspace", "\a\b\x01\x1f", "^G^H^A^_"},
    {"Delete", "x\x7fy", "x^?y"},
    {"LoneCrBreaksTheLine", "over\rwrite\r\n", "over\nwrite\n"},
    {"CrAtTheEnd", "end\r", "end\n"},
    {"CrCrLf", "a\r\r\nb", "a\n\nb"},
    {"LfCrLf", "a\n\r\n", "a\n\n"},
    {"HighControls", "\x80\x9b\x9f\xff", "M-^@M-^[M-^_M-^?"},
    {"HighTabIsNotATab", "\x89", "M-^I"},
    {"HighCrAndLfBreakTheLine", "x\x8d\x8ay\x8d\n", "x\ny\n"},
    {"HighPrintableKept", "\xa0\xc3\xa9t\xc3\xa9\xfe", "\xa0\xc3\xa9t\xc3\xa9\xfe"},
    {"AllPrintableAscii", " !~azAZ09", " !~azAZ09"},
    {"Utf8ShownByteByByte", "\xe2\x80\x94\xd0\x9f\r\n", "\xe2M-^@M-^T\xd0M-^_\n"},
    {"LongerThanOneChunk", std::string(3000, 'x') + "\r\n", std::string(3000, 'x') + "\n"},
    {"LongerThanAnOutputPiece", std::string(100000, '\x01') + "\r\n",
     [] {
       std::string s;
       for (int i = 0; i < 100000; ++i) s += "^A";
       return s + "\n";
     }()},
    {"ZeroByte", std::string("ab\0cd\r\n", 7), "ab^@cd\n"},
    {"ZeroBytesOnly", std::string("\0\0", 2), "^@^@"},
    {"ZeroByteAfterAChunk", std::string(1500, 'z') + std::string("\0!", 2), std::string(1500, 'z') + "^@!"},
    {"PlainLinesLongerThanAnOutputPiece",
     [] {
       std::string s;
       for (int i = 0; i < 20000; ++i) s += "name\tplan\r\n";
       return s + "\x1b.\r\n";
     }(),
     [] {
       std::string s;
       for (int i = 0; i < 20000; ++i) s += "name\tplan\n";
       return s + "^[.\n";
     }()},
    // Line ends and other stops at every place of a block of the filter's
    // fast path: lines of every length up to two blocks, one with an ESC,
    // one with a lone CR.
    {"LinesOfEveryLength",
     [] {
       std::string s;
       for (int n = 0; n < 40; ++n)
         s += std::string(n, static_cast<char>('a' + n % 26)) + (n == 20 ? "\x1b" : n == 30 ? "\r" : "") + "\t\r\n";
       return s;
     }(),
     [] {
       std::string s;
       for (int n = 0; n < 40; ++n)
         s += std::string(n, static_cast<char>('a' + n % 26)) + (n == 20 ? "^[" : n == 30 ? "\n" : "") + "\t\n";
       return s;
     }()},
    // Lines so short that a block holds several line ends, one of them cut
    // by the block's end, and a stop after them.
    {"ShortLinesManyToABlock",
     [] {
       std::string s;
       for (int n = 0; n < 120; ++n) s += std::string(static_cast<std::size_t>(n % 5), 'k') + "\r\n";
       return s + "\x7f\r\n";
     }(),
     [] {
       std::string s;
       for (int n = 0; n < 120; ++n) s += std::string(static_cast<std::size_t>(n % 5), 'k') + "\n";
       return s + "^?\n";
     }()},
};

// The same responses in a UTF-8 locale: printable characters whole, every
// other byte, and C1 controls in either encoding, in the forms above.
inline const std::vector<TOutputCase> Utf8OutputCases = {
    {"DashAndCyrillicKept", "\xe2\x80\x94 \xd0\x9f\xd1\x80\xd0\xb8\r\n", "\xe2\x80\x94 \xd0\x9f\xd1\x80\xd0\xb8\n"},
    {"FourByteCharacterKept", "\xf0\x9f\x8c\x99", "\xf0\x9f\x8c\x99"},
    {"LatinSmallKept", "caf\xc3\xa9\xc2\xa0!", "caf\xc3\xa9\xc2\xa0!"},
    {"C1ControlEncoded",
     "\xc2\x9b"
     "31m\xc2\x85",
     "M-^[31mM-^E"},
    {"C1ControlAsAByte",
     "\x9b"
     "31m",
     "M-^[31m"},
    {"AsciiControlsAsEver", "\x1b[2J\a\x7f\r\n", "^[[2J^G^?\n"},
    {"StrayBytes", "\xff\xc3(\xe9\xa0", "M-^?M-C(M-iM- "},
    {"CutAtTheEnd", "ok\xe2\x80", "okM-bM-^@"},
    {"OverlongAndSurrogate", "\xc0\xaf\xed\xa0\x80", "M-@M-/M-mM- M-^@"},
    {"AboveTheLastCodePoint", "\xf4\x90\x80\x80", "M-tM-^PM-^@M-^@"},
    {"HighLineEndsAreStrayBytes", "x\x8ay\x8d\n", "xM-^JyM-^M\n"},
    {"LineEndInsideCharacterKept", "\xc4\x8a\xc4\x8d", "\xc4\x8a\xc4\x8d"},
    // Characters that change how a line reads without showing: shown by
    // their numbers, the characters beside them kept.
    {"BidirectionalOverridesAndIsolates", "a\xe2\x80\xaez\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xc3\xa9",
     "a<U+202E>z<U+202A><U+2066><U+2069>\xc3\xa9"},
    {"LineAndParagraphSeparators",
     "1\xe2\x80\xa8"
     "2\xe2\x80\xa9",
     "1<U+2028>2<U+2029>"},
    {"InvisibleFormatCharacters", "\xe2\x80\x8b\xe2\x80\x8f\xef\xbb\xbf\xc2\xad\xd8\x9c",
     "<U+200B><U+200F><U+FEFF><U+00AD><U+061C>"},
    {"TagCharactersBeyondTheFirstPlane", "\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "<U+E0001><U+E007F>"},
    {"NeighboursOfFormatCharactersKept", "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xef\xbb\xbe",
     "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xef\xbb\xbe"},
};

}  // namespace apps_test
