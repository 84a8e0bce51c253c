// Making remote text safe to print on a terminal. In a single-byte locale the
// bytes come out exactly as finger(1) prints them; in a UTF-8 locale printable
// characters pass through as they are, and everything else is shown in the
// same caret and M- forms, so that no escape sequence reaches the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vennick_cli {

enum class TTextForm {
  Bytes,  // every byte on its own, as finger(1) judges it
  Utf8,   // valid UTF-8 sequences of printable characters kept whole
};

// Receives the safe text piece by piece as it is produced; returning false
// stops the filter (a failed write).
using TTextSink = std::function<bool(std::string_view)>;

// A response: line breaks become LF (a CR before LF is dropped, a CR on its
// own breaks the line), printable text and TAB are kept, other control bytes
// are shown in caret notation (^@, ^[, ^?), and bytes of 0x80 and above whose
// low seven bits are a control byte are shown as M- and their caret form. In
// the UTF-8 form a byte that is not part of a valid sequence is shown as M-
// and the form of its low seven bits, and a C1 control character (U+0080 to
// U+009F) as M- and its caret form, as its single byte would be; a format
// character (general category Cf, such as the bidirectional overrides, the
// zero-width space and the byte-order mark) or a line or paragraph separator
// (U+2028, U+2029) is shown by its number, <U+202E>. The pieces
// handed to Sink are at most PieceSize bytes, so nothing holds a second copy
// of a large response. Returns false when Sink did.
bool WriteTerminalSafe(std::string_view Response, TTextForm Form, const TTextSink& Sink);
std::string TerminalSafe(std::string_view Response, TTextForm Form = TTextForm::Bytes);

// The same filter for a response that arrives piece by piece: the bytes it
// hands to Sink are those that WriteTerminalSafe gives for the whole text,
// however the text was cut. What a piece ends in that the next bytes decide
// (a CR that may come before an LF, the start of a UTF-8 sequence) is held
// until they come, or until Finish; everything else goes to Sink before
// Write returns. Write and Finish return false once Sink did.
class TSafeWriter {
 public:
  TSafeWriter(TTextForm Form, TTextSink Sink);
  ~TSafeWriter();
  TSafeWriter(const TSafeWriter&) = delete;
  TSafeWriter& operator=(const TSafeWriter&) = delete;
  bool Write(std::string_view Bytes);
  // The response has ended: what was held is shown as it stands.
  bool Finish();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Text from the command line echoed in a message of one line: the same forms,
// except that TAB, CR and LF are shown as ^I, ^M and ^J too.
std::string OneLineSafe(std::string_view Text, TTextForm Form);

constexpr std::size_t PieceSize = 64 * 1024;

// The filter's word at a time: the high bit of every byte of Word that does
// not pass as it is (below 0x20 but, with Lines, TAB and LF; DEL; 0x80 and
// above). Each byte is judged on its own, whatever its neighbours, so that
// the flags mean the same in either byte order of the machine.
std::uint64_t StopFlags(std::uint64_t Word, bool Lines);

}  // namespace vennick_cli
