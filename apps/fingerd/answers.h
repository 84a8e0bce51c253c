// What the demo server knows and says: the users file's text read into
// users, the query line as it arrives, and the answer to it. Nothing here
// touches the system, so that a fuzzer can drive it with any bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
// repeat, one line of the plan each. Every other line is UTF-8 text without
// control characters, and no login comes twice. On a fault the result is
// empty and Error names the line (Path as given, its number, what is wrong).
std::vector<TUser> ParseUsers(std::string_view Text, const std::string& Path, std::string& Error);

// How many columns a terminal gives UTF-8 text without control characters: a
// combining mark none, a wide (East Asian) character two, others one.
std::size_t DisplayWidth(std::string_view Text);

// The users a server answers from, shared by the answers made from them: a
// table read anew (on SIGHUP) replaces this one for new queries, while the
// answers under way keep the one they started with.
class TAnswers {
 public:
  // List false: a request for the list of users (short or long) is refused.
  explicit TAnswers(std::vector<TUser> Users, bool List = true);
  std::size_t Users() const { return FUsers.size(); }

 private:
  friend class TAnswer;
  std::vector<TUser> FUsers;
  std::unordered_map<std::string, std::size_t> FByLogin;
  bool FList;
};

using TAnswersPtr = std::shared_ptr<const TAnswers>;

// One answer, made a line at a time as it is sent, so that a connection
// holds what waits to leave and never the whole answer: a list of a large
// users file, asked for by many clients that do not read, costs each of them
// no more than its piece.
class TAnswer {
 public:
  // The empty answer: nothing to send.
  TAnswer() = default;
  // The answer to one query line (without its line end).
  TAnswer(TAnswersPtr Answers, std::string_view Line);
  // A fixed text (the busy answer, the refusal of a long line).
  static TAnswer Text(std::string Text);
  // The answer to a line longer than MaxQueryLine.
  static TAnswer Refused();

  // Appends the next line (or a fixed text) to Out; false, with nothing
  // appended, once the answer is complete.
  bool Next(std::string& Out);
  // The rest of the answer at once (for a fuzzer and small answers).
  std::string All();

 private:
  enum class TKind { Text, List, Users };
  TKind FKind = TKind::Text;
  TAnswersPtr FAnswers;
  std::string FText;
  bool FVerbose = false;
  // Users: the lowered name looked for, empty for every user; the user
  // found by exact login, when there is one.
  std::string FWanted;
  std::size_t FExact = static_cast<std::size_t>(-1);
  // Where the answer stands: the user, the line of that user's block (the
  // list: 0 is the heading), how many users were written.
  std::size_t FUser = 0;
  std::size_t FStep = 0;
  std::size_t FWritten = 0;
  bool FDone = false;

  bool Matches(const TUser& User) const;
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
