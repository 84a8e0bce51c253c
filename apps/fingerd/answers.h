// What the demo server knows and says: the users file's text read into
// users, the query line as it arrives, and the answer to it. Nothing here
// touches the system, so that a fuzzer can drive it with any bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fingerd {

// RFC 1288 sets no bound; a user name plus a forwarding chain fits well
// within this, and anything longer is not a query a person typed.
constexpr std::size_t MaxQueryLine = 512;
// A users file is a few people; these bounds keep a wrong path (a device, a
// log file) from filling the memory.
constexpr std::size_t MaxUsersFileSize = 1024 * 1024;
constexpr std::size_t MaxUsersLine = 1024;

struct TUser {
  std::string Login;
  std::string Name;
  std::string Office;
  std::string Phone;
  std::vector<std::string> Plan;
};

// The users file: blocks of "key: value" lines, one block per user, each
// starting with "login:". Lines starting with '#' are comments; "plan:" may
// repeat, one line of the plan each. On a fault the result is empty and
// Error names the line (Path, its number, what is wrong).
std::vector<TUser> ParseUsers(std::string_view Text, const std::string& Path, std::string& Error);

using TText = std::shared_ptr<const std::string>;

// The answers, with the two lists made once and shared by every connection
// that asks for them: they are the large ones.
class TAnswers {
 public:
  explicit TAnswers(std::vector<TUser> Users);
  // The answer to one query line, without its line end.
  TText For(std::string_view Line) const;
  // The answer to a line longer than MaxQueryLine.
  static TText Refused();
  std::size_t Users() const { return FUsers.size(); }

 private:
  std::vector<TUser> FUsers;
  TText FList;
  TText FLongList;
};

// The query line as its bytes arrive, taken up to its line end and not a
// byte further.
class TQueryReader {
 public:
  enum class TState { More, Line, TooLong };
  // Takes the next bytes; Line once the line end is in (Line() then holds
  // the line without it), TooLong once the line cannot be a query.
  TState Take(std::string_view Bytes);
  // What has come so far; after Line, the whole line. A client that closes
  // its side without a line end has sent this as its query.
  const std::string& Line() const { return FLine; }

 private:
  std::string FLine;
};

}  // namespace fingerd
