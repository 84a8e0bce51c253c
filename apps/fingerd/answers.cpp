// The demo server's users, queries and answers.
#include "answers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace fingerd {

namespace {

constexpr std::size_t None = static_cast<std::size_t>(-1);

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

// The well-formed UTF-8 sequence at Text[At] (shortest form, no surrogates,
// nothing above U+10FFFF): its length, and its code point in Code; 0 when
// there is none.
std::size_t Utf8At(std::string_view Text, std::size_t At, char32_t& Code) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(Text[At + i]); };
  const unsigned char c = b(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (c < 0x80) {
    Code = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, Code = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, Code = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, Code = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (At + length > Text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (b(i) & 0x3F);
  }
  if (Code < min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return length;
}

bool In(char32_t Code, const char32_t (*Ranges)[2], std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i)
    if (Code >= Ranges[i][0] && Code <= Ranges[i][1]) return true;
  return false;
}

// Characters that take no column of their own (combining marks, the zero
// width space and joiners, variation selectors), and the wide ones of East
// Asian scripts and emoji, as terminals count them.
constexpr char32_t ZeroWidth[][2] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},  {0x0610, 0x061A},
                                     {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},  {0x0E47, 0x0E4E},
                                     {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},  {0x20D0, 0x20FF},
                                     {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}};
constexpr char32_t Wide[][2] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
                                {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},
                                {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
                                {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

// Text padded with spaces to Width columns, and at least one, so that the
// next column never runs into it.
std::string Pad(std::string s, std::size_t Width) {
  const std::size_t width = DisplayWidth(s);
  s.append(width < Width ? Width - width : 1, ' ');
  return s;
}

// What the client typed, echoed back in a refusal, kept to printable ASCII.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

// What is wrong with a line of the users file that the server would send
// to its clients, or nothing: it is UTF-8 text without control characters,
// so that no byte of it can act on a client's terminal or break the answer's
// lines.
std::string Unsendable(std::string_view Text) {
  char what[64];
  for (std::size_t at = 0; at < Text.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8At(Text, at, code);
    if (length == 0) return "text that is not UTF-8";
    if (code < 0x20 || code == 0x7F) {
      std::snprintf(what, sizeof what, "a control character (byte 0x%02X)", static_cast<unsigned>(code));
      return what;
    }
    if (code >= 0x80 && code <= 0x9F) {
      std::snprintf(what, sizeof what, "a control character (U+%04X)", static_cast<unsigned>(code));
      return what;
    }
    at += length;
  }
  return {};
}

const std::string ListHeading = "Login     Name                  Office\r\n";

std::string ListLine(const TUser& u) { return Trim(Pad(u.Login, 10) + Pad(u.Name, 22) + u.Office) + "\r\n"; }

// Line Step of a user's block in the short or the long form, appended to
// Out: 1 when a line was appended, 0 when the step has none, -1 when the
// block is over.
int BlockLine(const TUser& u, bool Long, std::size_t Step, std::string& Out) {
  switch (Step) {
    case 0:
      Out += Pad("Login: " + u.Login, 34) + "Name: " + u.Name + "\r\n";
      return 1;
    case 1:
      if (u.Office.empty() && u.Phone.empty()) return 0;
      Out += Trim(Pad("Office: " + u.Office, 34) + (u.Phone.empty() ? "" : "Phone: " + u.Phone)) + "\r\n";
      return 1;
    case 2:
      if (!Long) return -1;
      Out += u.Plan.empty() ? "No Plan.\r\n" : "Plan:\r\n";
      return 1;
    default:
      if (!Long || Step - 3 >= u.Plan.size()) return -1;
      Out += u.Plan[Step - 3] + "\r\n";
      return 1;
  }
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

}  // namespace

std::size_t DisplayWidth(std::string_view Text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < Text.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8At(Text, at, code);
    at += std::max<std::size_t>(length, 1);
    if (length == 0) code = '?';
    if (In(code, ZeroWidth, std::size(ZeroWidth))) continue;
    width += In(code, Wide, std::size(Wide)) ? 2 : 1;
  }
  return width;
}

std::vector<TUser> ParseUsers(std::string_view Text, const std::string& Path, std::string& Error) {
  std::vector<TUser> users;
  std::unordered_map<std::string, int> logins;
  int number = 0;
  for (std::size_t start = 0; start < Text.size();) {
    const std::size_t lf = std::min(Text.find('\n', start), Text.size());
    const std::string_view line = Text.substr(start, lf - start);
    start = lf + 1;
    ++number;
    const std::string where = Path + ":" + std::to_string(number) + ": ";
    if (line.size() > MaxUsersLine) {
      Error = where + "a line longer than " + std::to_string(MaxUsersLine) + " bytes";
      return {};
    }
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (const std::string fault = Unsendable(text); !fault.empty()) {
      Error = where + fault;
      return {};
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
      Error = where + "expected 'key: value'";
      return {};
    }
    const std::string key = Lower(Trim(std::string_view(text).substr(0, colon)));
    const std::string value = Trim(std::string_view(text).substr(colon + 1));
    if (key == "login") {
      if (value.empty() || value.find_first_of(" \t@/") != std::string::npos) {
        Error = where + "a login is one word without '@' or '/'";
        return {};
      }
      if (const auto [first, added] = logins.emplace(value, number); !added) {
        Error =
            where + "the login '" + value + "' is given twice (first on line " + std::to_string(first->second) + ")";
        return {};
      }
      users.push_back(TUser{value, {}, {}, {}, {}});
      continue;
    }
    if (users.empty()) {
      Error = where + "'" + key + "' before the first 'login:'";
      return {};
    }
    TUser& u = users.back();
    if (key == "name") {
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
  return users;
}

TAnswers::TAnswers(std::vector<TUser> Users, bool List) : FUsers(std::move(Users)), FList(List) {
  for (std::size_t i = 0; i < FUsers.size(); ++i) FByLogin.emplace(FUsers[i].Login, i);
}

TAnswer::TAnswer(TAnswersPtr Answers, std::string_view Line) : FAnswers(std::move(Answers)) {
  const TQuery q = ParseQuery(Line);
  if (q.Name.find('@') != std::string::npos) {
    FText = "Finger forwarding is not offered here.\r\n";
    return;
  }
  FVerbose = q.Verbose;
  if (q.Name.empty()) {
    if (!FAnswers->FList) {
      FText = "The list of users is not offered here.\r\n";
      return;
    }
    FKind = q.Verbose ? TKind::Users : TKind::List;
    return;
  }
  // A name matches its login exactly, or failing that any login or word of
  // the real name whatever its case, the way finger(1) finds people by name.
  FKind = TKind::Users;
  if (const auto it = FAnswers->FByLogin.find(q.Name); it != FAnswers->FByLogin.end()) {
    FExact = it->second;
    FUser = FExact;
  } else {
    FWanted = Lower(q.Name);
  }
  FText = "No such user: " + Printable(q.Name) + "\r\n";
}

TAnswer TAnswer::Text(std::string Text) {
  TAnswer a;
  a.FText = std::move(Text);
  return a;
}

TAnswer TAnswer::Refused() {
  return Text("Query refused: longer than " + std::to_string(MaxQueryLine) + " bytes.\r\n");
}

bool TAnswer::Matches(const TUser& User) const {
  if (FWanted.empty() || Lower(User.Login) == FWanted) return true;
  const std::string name = Lower(User.Name);
  for (std::size_t start = 0; start < name.size();) {
    const std::size_t end = std::min(name.find(' ', start), name.size());
    if (end > start && name.compare(start, end - start, FWanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool TAnswer::Next(std::string& Out) {
  if (FDone) return false;
  if (FKind == TKind::Text) {
    FDone = true;
    if (FText.empty()) return false;
    Out += FText;
    FText = std::string();
    return true;
  }
  const std::vector<TUser>& users = FAnswers->FUsers;
  if (FKind == TKind::List) {
    if (FStep == 0) {
      FStep = 1;
      Out += ListHeading;
      return true;
    }
    if (FUser < users.size()) {
      Out += ListLine(users[FUser++]);
      return true;
    }
    FDone = true;
    return false;
  }
  const std::size_t end = FExact != None ? FExact + 1 : users.size();
  while (FUser < end) {
    const TUser& u = users[FUser];
    if (FStep == 0) {
      if (FExact == None && !Matches(u)) {
        ++FUser;
        continue;
      }
      // Users' blocks are kept apart by an empty line.
      if (FWritten > 0) Out += "\r\n";
    }
    const int line = BlockLine(u, FVerbose, FStep, Out);
    if (line < 0) {
      ++FUser;
      ++FWritten;
      FStep = 0;
      continue;
    }
    ++FStep;
    if (line > 0) return true;
  }
  FDone = true;
  // A name that matched nobody; the long list of no users is empty.
  if (FWritten > 0 || (FWanted.empty() && FExact == None)) return false;
  Out += FText;
  return true;
}

std::string TAnswer::All() {
  std::string out;
  while (Next(out)) {
  }
  return out;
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
