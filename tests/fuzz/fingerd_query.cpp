// The demo server's query reader and answers on hostile bytes, split into
// segments as a peer may send them. The first byte picks the segment sizes;
// the rest is what the client sends before it closes its side.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "answers.h"

namespace {

void Require(bool Condition) {
  if (!Condition) std::abort();
}

const fingerd::TAnswersPtr& Answers() {
  static const fingerd::TAnswersPtr answers = [] {
    std::string error;
    auto users = fingerd::ParseUsers(
        "login: ada\nname: Ada Quillfeather\noffice: Lantern Room\nplan: moths\n\nlogin: bruno\nname: Bruno Halloway\n",
        "users", error);
    Require(error.empty() && users.size() == 2);
    return std::make_shared<const fingerd::TAnswers>(std::move(users));
  }();
  return answers;
}

// An answer is lines ending in CR LF, and echoes nothing a terminal acts on.
void CheckAnswer(const std::string& Text) {
  Require(Text.size() >= 2 && Text.ends_with("\r\n"));
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c == '\r') Require(i + 1 < Text.size() && Text[i + 1] == '\n');
    if (c == '\n') Require(i > 0 && Text[i - 1] == '\r');
    Require(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::size_t segment = Data[0] % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);
  fingerd::TQueryReader reader;
  auto state = fingerd::TQueryReader::TState::More;
  std::size_t at = 0;
  while (state == fingerd::TQueryReader::TState::More && at < bytes.size()) {
    const std::string_view piece = bytes.substr(at, segment);
    at += piece.size();
    state = reader.Take(piece);
    // Never more than a query line and its carriage return is kept.
    Require(reader.Line().size() <= fingerd::MaxQueryLine + 1);
  }
  const std::string_view line = reader.Line();
  switch (state) {
    case fingerd::TQueryReader::TState::Line:
      Require(line.size() <= fingerd::MaxQueryLine && line.find('\n') == std::string_view::npos);
      Require(bytes.substr(0, line.size()) == line);
      CheckAnswer(fingerd::TAnswer(Answers(), line).All());
      break;
    case fingerd::TQueryReader::TState::TooLong:
      Require(line.size() > fingerd::MaxQueryLine);
      CheckAnswer(fingerd::TAnswer::Refused().All());
      break;
    case fingerd::TQueryReader::TState::More:
      // The client closed without a line end: what came is the query.
      Require(line == bytes && line.size() <= fingerd::MaxQueryLine);
      if (!line.empty()) CheckAnswer(fingerd::TAnswer(Answers(), line).All());
      break;
  }
  return 0;
}
