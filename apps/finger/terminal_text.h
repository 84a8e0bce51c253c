// Making a remote response safe to print on a terminal, the way finger(1)
// does it, so that both tools print the same bytes for the same response.
#pragma once

#include <string>
#include <string_view>

namespace vennick_cli {

// Line breaks become LF (a CR before LF is dropped, a CR on its own breaks the
// line), printable text and TAB are kept, other control bytes are shown in
// caret notation (^[, ^?), and bytes of 0x80 and above whose low seven bits
// are a control byte are shown as M- and their caret form.
std::string TerminalSafe(std::string_view Response);

}  // namespace vennick_cli
