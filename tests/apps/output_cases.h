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

// No NUL bytes here: the component ends a received chunk's text at its first
// NUL, so such a response never reaches the client whole.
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
    {"LongerThanOneChunk", std::string(3000, 'x') + "\r\n", std::string(3000, 'x') + "\n"},
};

}  // namespace apps_test
