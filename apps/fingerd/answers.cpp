// The demo server's users, queries and answers.
#include "answers.h"

#include <algorithm>
#include <cctype>

namespace fingerd {

namespace {

// Newline is not among the trimmed characters. The carriage return is, so a users file with CRLF
// ends reads the same as one with LF. A text of nothing but blanks comes back empty.
std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char of 0x80 or above can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A text of Width or more is returned whole, never cut.
std::string Pad(std::string s, std::size_t Width) {
  if (s.size() < Width) s.append(Width - s.size(), ' ');
  return s;
}

// What the client typed, echoed back in a refusal, kept to printable ASCII.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

// Trim takes off the padding that would otherwise trail on the line of a user without an office.
std::string ListUsers(const std::vector<TUser>& Users) {
  std::string out = Pad("Login", 10) + Pad("Name", 22) + "Office\r\n";
  for (const TUser& u : Users) out += Trim(Pad(u.Login, 10) + Pad(u.Name, 22) + u.Office) + "\r\n";
  return out;
}

std::string Describe(const TUser& u, bool Long) {
  std::string out = Pad("Login: " + u.Login, 34) + "Name: " + u.Name + "\r\n";
  if (!u.Office.empty() || !u.Phone.empty())
    out += Trim(Pad("Office: " + u.Office, 34) + (u.Phone.empty() ? "" : "Phone: " + u.Phone)) + "\r\n";
  if (!Long) return out;
  if (u.Plan.empty()) return out + "No Plan.\r\n";
  out += "Plan:\r\n";
  for (const std::string& line : u.Plan) out += line + "\r\n";
  return out;
}

// A user name matches its login exactly, or any word of the real name
// whatever its case, the way finger(1) finds people by name.
std::vector<const TUser*> Find(const std::vector<TUser>& Users, const std::string& Name) {
  // The results point into Users, so they hold only while that vector stays unchanged.
  std::vector<const TUser*> found;
  for (const TUser& u : Users)
    if (u.Login == Name) found.push_back(&u);
  // An exact login hides matches by name: with a login "ann" and another user named "Ann Lee", the
  // query "ann" finds the first alone.
  if (!found.empty()) return found;
  const std::string wanted = Lower(Name);
  for (const TUser& u : Users) {
    bool match = Lower(u.Login) == wanted;
    std::size_t start = 0;
    const std::string name = Lower(u.Name);
    while (!match && start < name.size()) {
      const std::size_t end = std::min(name.find(' ', start), name.size());
      // An empty word, as between two spaces, is no match. For "ann lee", the words compared are
      // bytes 0 to 3 and then 4 to 7.
      match = name.compare(start, end - start, wanted) == 0 && end > start;
      start = end + 1;
    }
    if (match) found.push_back(&u);
  }
  return found;
}

// One query line (without its line end), RFC 1288 style: "" asks for the
// list of users, "/W" for the long form, "user@host" would be forwarding,
// which a demo server does not do.
struct TQuery {
  bool Verbose = false;
  std::string Name;
};

TQuery ParseQuery(std::string_view Line) {
  TQuery q;
  q.Name = Trim(Line);
  // The switch counts only when it ends the query or a blank follows: "/W ann" gives the long form
  // of "ann", while "/Wann" stays a name as it stands.
  if (q.Name.size() >= 2 && q.Name[0] == '/' && (q.Name[1] == 'W' || q.Name[1] == 'w') &&
      (q.Name.size() == 2 || q.Name[2] == ' ' || q.Name[2] == '\t')) {
    q.Verbose = true;
    q.Name = Trim(std::string_view(q.Name).substr(2));
  }
  return q;
}

std::string Answer(const std::vector<TUser>& Users, const TQuery& Query) {
  // Checked after ParseQuery has taken off "/W", so "/W ann@host" is refused as well.
  if (Query.Name.find('@') != std::string::npos) return "Finger forwarding is not offered here.\r\n";
  if (Query.Name.empty()) {
    if (!Query.Verbose) return ListUsers(Users);
    std::string out;
    for (std::size_t i = 0; i < Users.size(); ++i) out += (i ? "\r\n" : "") + Describe(Users[i], true);
    return out;
  }
  const auto found = Find(Users, Query.Name);
  if (found.empty()) return "No such user: " + Printable(Query.Name) + "\r\n";
  std::string out;
  for (std::size_t i = 0; i < found.size(); ++i) out += (i ? "\r\n" : "") + Describe(*found[i], Query.Verbose);
  return out;
}

}  // namespace

std::vector<TUser> ParseUsers(std::string_view Text, const std::string& Path, std::string& Error) {
  std::vector<TUser> users;
  int number = 0;
  for (std::size_t start = 0; start < Text.size();) {
    const std::size_t lf = std::min(Text.find('\n', start), Text.size());
    const std::string_view line = Text.substr(start, lf - start);
    start = lf + 1;
    ++number;
    const std::string where = Path + ":" + std::to_string(number) + ": ";
    // Measured before trimming, so blanks, comments and a carriage return count towards the limit.
    if (line.size() > MaxUsersLine) {
      Error = where + "a line longer than " + std::to_string(MaxUsersLine) + " bytes";
      return {};
    }
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first colon divides the line, so "plan: back at 10:30" keeps "back at 10:30" as its
    // value.
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
      Error = where + "expected 'key: value'";
      return {};
    }
    const std::string key = Lower(Trim(std::string_view(text).substr(0, colon)));
    const std::string value = Trim(std::string_view(text).substr(colon + 1));
    if (key == "login") {
      if (value.empty() || value.find_first_of(" @/") != std::string::npos) {
        Error = where + "a login is one word without '@' or '/'";
        return {};
      }
      // Opens a new block, to which the following keys belong. A repeated login is not merged: it
      // makes a second user, and Find returns both.
      users.push_back(TUser{value, {}, {}, {}, {}});
      continue;
    }
    if (users.empty()) {
      Error = where + "'" + key + "' before the first 'login:'";
      return {};
    }
    TUser& u = users.back();
    if (key == "name") {
      // A repeated name, office or phone replaces the earlier value, whereas each plan line is
      // added to those before it.
      u.Name = value;
    } else if (key == "office") {
      u.Office = value;
    } else if (key == "phone") {
      u.Phone = value;
    } else if (key == "plan") {
      u.Plan.push_back(value);
    } else {
      Error = where + "unknown key '" + key + "'";
      return {};
    }
  }
  // Error is left untouched on success. A file without users also gives an empty result, so only
  // Error tells that from a fault.
  return users;
}

// The lists are built from FUsers, not from the moved parameter, which relies on FUsers being
// declared before them.
TAnswers::TAnswers(std::vector<TUser> Users)
    : FUsers(std::move(Users)),
      FList(std::make_shared<const std::string>(Answer(FUsers, TQuery{false, {}}))),
      FLongList(std::make_shared<const std::string>(Answer(FUsers, TQuery{true, {}}))) {}

TText TAnswers::For(std::string_view Line) const {
  const TQuery q = ParseQuery(Line);
  if (q.Name.empty()) return q.Verbose ? FLongList : FList;
  return std::make_shared<const std::string>(Answer(FUsers, q));
}

TText TAnswers::Refused() {
  static const TText Text =
      std::make_shared<const std::string>("Query refused: longer than " + std::to_string(MaxQueryLine) + " bytes.\r\n");
  return Text;
}

// No state but the text is remembered, so a call after Line would append to the finished query.
TQueryReader::TState TQueryReader::Take(std::string_view Bytes) {
  // Only the bytes before the line end are kept, and no more of them than
  // can still make a query (one more for a carriage return before it).
  const std::size_t lf = Bytes.find('\n');
  const std::size_t upTo = std::min(lf, Bytes.size());
  // The inner minimum keeps the subtraction from wrapping below zero. With 500 bytes held, 13 more
  // fit.
  const std::size_t room = MaxQueryLine + 1 - std::min(FLine.size(), MaxQueryLine + 1);
  FLine.append(Bytes.substr(0, std::min(upTo, room)));
  // A line end beyond the room means bytes were dropped; FLine then holds 513 bytes and the answer
  // is TooLong.
  if (lf == std::string_view::npos || upTo > room) return FLine.size() > MaxQueryLine ? TState::TooLong : TState::More;
  if (!FLine.empty() && FLine.back() == '\r') FLine.pop_back();
  // A query of 512 bytes arriving whole with CR and LF fills all 513 places, loses its CR above
  // and still passes.
  return FLine.size() > MaxQueryLine ? TState::TooLong : TState::Line;
}

}  // namespace fingerd
