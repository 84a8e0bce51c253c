#include "terminal_text.h"

namespace vennick_cli {

namespace {

constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';
constexpr unsigned char DEL = 0x7F;

bool IsControl(unsigned char Low) { return Low < 0x20 || Low == DEL; }

void AppendCaret(std::string& Out, unsigned char Low) {
  Out += '^';
  Out += Low == DEL ? '?' : static_cast<char>(Low + '@');
}

}  // namespace

std::string TerminalSafe(std::string_view Response) {
  std::string out;
  out.reserve(Response.size() + Response.size() / 8);
  for (std::size_t i = 0; i < Response.size(); ++i) {
    const auto c = static_cast<unsigned char>(Response[i]);
    // finger(1) judges line breaks by the low seven bits, so a CR or LF with
    // the high bit set (left over from 8-bit line disciplines) still breaks
    // the line instead of showing as M-^M.
    const auto low = static_cast<unsigned char>(c & 0x7F);
    if (low == CR) {
      // A bare CR would send the cursor back over text already printed, which
      // lets a response hide what is on the line; it becomes a line break.
      const bool beforeLF = i + 1 < Response.size() && (static_cast<unsigned char>(Response[i + 1]) & 0x7F) == LF;
      if (!beforeLF) out += '\n';
      continue;
    }
    if (low == LF || c == '\t') {
      out += c == '\t' ? '\t' : '\n';
      continue;
    }
    if (!IsControl(low)) {
      out += static_cast<char>(c);  // printable ASCII, and high bytes such as UTF-8 sequences
      continue;
    }
    if (c & 0x80) out += "M-";
    AppendCaret(out, low);
  }
  return out;
}

}  // namespace vennick_cli
