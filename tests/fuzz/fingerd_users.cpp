// The demo server's users-file reader on hostile text: either one line of
// error and no users, or users that the server can list and find, in
// answers that hold nothing a client's terminal would act on.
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

// Lines ending in CR LF, of UTF-8 text with no other control character (C0,
// DEL or C1), whatever the users file held.
void CheckAnswer(const std::string& Text) {
  Require(Text.empty() || Text.ends_with("\r\n"));
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c == '\r') Require(i + 1 < Text.size() && Text[i + 1] == '\n');
    if (c == '\n') Require(i > 0 && Text[i - 1] == '\r');
    Require(c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7F));
    // A C1 control character in UTF-8: U+0080 to U+009F.
    if (c == 0xC2) Require(i + 1 < Text.size() && static_cast<unsigned char>(Text[i + 1]) >= 0xA0);
  }
}

// The whole answer, each of its pieces bounded by what one line of the file
// can make, so that a connection never holds more than that at once.
std::string Answer(const fingerd::TAnswersPtr& Answers, std::string_view Query) {
  fingerd::TAnswer answer(Answers, Query);
  std::string all;
  for (std::string piece; piece.clear(), answer.Next(piece);) {
    Require(!piece.empty() && piece.size() <= 2 * fingerd::MaxUsersLine + 128);
    all += piece;
  }
  CheckAnswer(all);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  std::string error;
  auto users = fingerd::ParseUsers(text, "users", error);
  if (!error.empty()) {
    Require(users.empty() && error.starts_with("users:") && error.find('\n') == std::string::npos);
    return 0;
  }
  for (const auto& u : users) Require(!u.Login.empty() && u.Login.find_first_of(" \n@/") == std::string::npos);
  const std::size_t count = users.size();
  std::vector<std::string> logins;
  for (const auto& u : users) logins.push_back(u.Login);
  const auto answers = std::make_shared<const fingerd::TAnswers>(std::move(users));
  Require(answers->Users() == count);
  const std::string list = Answer(answers, "");
  Require(list.starts_with("Login") && list.ends_with("\r\n"));
  Answer(answers, "/W");
  // Everyone is found by the login, and the long form says so first.
  for (const auto& login : logins) {
    const std::string found = Answer(answers, "/W " + login);
    Require(found.starts_with("Login: " + login + " "));
  }
  return 0;
}
