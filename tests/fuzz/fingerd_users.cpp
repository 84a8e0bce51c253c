// The demo server's users-file reader on hostile text: either one line of
// error and no users, or users that the server can list and find.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "answers.h"

namespace {

void Require(bool Condition) {
  if (!Condition) std::abort();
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
  const fingerd::TAnswers answers(std::move(users));
  Require(answers.Users() == count);
  const std::string list = *answers.For("");
  Require(list.starts_with("Login") && list.ends_with("\r\n"));
  answers.For("/W");
  // Everyone is found by the login, and the long form says so first.
  for (const auto& login : logins) {
    const std::string found = *answers.For("/W " + login);
    Require(found.starts_with("Login: "));
  }
  return 0;
}
