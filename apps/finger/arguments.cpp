#include "arguments.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace vennick_cli {

namespace {

// The largest limit whose milliseconds still fit a timer's interval.
constexpr double MaxTimeoutSeconds = 2147483.0;

std::string Quoted(std::string_view Text, TTextForm Form) { return "'" + OneLineSafe(Text, Form) + "'"; }

int ParsePort(std::string_view Text, TTextForm Form) {
  int port = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), port);
  if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size() || port < 1 || port > 65535)
    throw TUsageError{"bad port " + Quoted(Text, Form) + " (expected a number from 1 to 65535)"};
  return port;
}

double ParseTimeout(std::string_view Text, TTextForm Form) {
  // Plain decimal only: no sign, no exponent, no "inf" or "nan".
  const bool digitsAndPoint = !Text.empty() && Text.find_first_not_of("0123456789.") == std::string_view::npos &&
                              Text.find_first_of("0123456789") != std::string_view::npos;
  double seconds = -1;
  if (digitsAndPoint) {
    // The C library's reader, not the C++ one: that one brings the maths
    // library into every start of the program. Both read a plain decimal the
    // same way in the C locale's number form, which the program keeps.
    const std::string text(Text);
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) seconds = -1;
  }
  if (seconds < 0 || seconds > MaxTimeoutSeconds)
    throw TUsageError{"bad time limit " + Quoted(Text, Form) + " (expected seconds from 0 to 2147483)"};
  return seconds;
}

// Bytes, or a number followed by K, M or G (powers of 1024).
std::uint64_t ParseSize(std::string_view Text, TTextForm Form) {
  std::string_view digits = Text;
  unsigned shift = 0;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
    }
    if (shift != 0) digits.remove_suffix(1);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool number = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  if (!number || value > (std::numeric_limits<std::uint64_t>::max() >> shift))
    throw TUsageError{"bad size " + Quoted(Text, Form) + " (expected bytes, or a number with K, M or G; 0: no limit)"};
  return value << shift;
}

bool HostCharacterAllowed(unsigned char C) { return C > 0x20 && C != 0x7F; }

}  // namespace

TAction ParseArguments(const std::vector<std::string_view>& Args, TOptions& Options, TTextForm Form) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string_view arg = Args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      Options.Targets.emplace_back(arg);
      continue;
    }
    auto valueOf = [&](std::string_view Name) -> std::string_view {
      if (i + 1 >= Args.size()) throw TUsageError{"option " + Quoted(Name, Form) + " needs a value"};
      return Args[++i];
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string_view name = arg.substr(0, eq);
      const bool hasValue = eq != std::string_view::npos;
      const std::string_view inlineValue = hasValue ? arg.substr(eq + 1) : std::string_view();
      auto takesNoValue = [&] {
        if (hasValue) throw TUsageError{"option " + Quoted(name, Form) + " takes no value"};
      };
      auto value = [&] { return hasValue ? inlineValue : valueOf(name); };
      if (name == "--help") {
        takesNoValue();
        return TAction::Help;
      } else if (name == "--version") {
        takesNoValue();
        return TAction::Version;
      } else if (name == "--long") {
        takesNoValue();
        Options.Long = true;
      } else if (name == "--raw") {
        takesNoValue();
        Options.Raw = true;
      } else if (name == "--port") {
        Options.Port = ParsePort(value(), Form);
      } else if (name == "--timeout") {
        Options.TimeoutSeconds = ParseTimeout(value(), Form);
      } else if (name == "--max-size") {
        Options.MaxSize = ParseSize(value(), Form);
      } else {
        throw TUsageError{"unknown option " + Quoted(name, Form)};
      }
    } else {
      // A cluster of short options, as in "-lp 7979" or "-t5".
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        const std::string_view rest = arg.substr(k + 1);
        const std::string name = std::string("-") + c;
        if (c == 'l') {
          Options.Long = true;
        } else if (c == 's' || c == 'm') {
          // finger(1)'s short form and exact-name matching: for a remote
          // host both are the server's business, and finger(1) sends the
          // same line with or without them, so they are taken and change
          // nothing (-l still asks for the long form).
        } else if (c == 'h') {
          return TAction::Help;
        } else if (c == 'p') {
          Options.Port = ParsePort(rest.empty() ? valueOf(name) : rest, Form);
          break;
        } else if (c == 't') {
          Options.TimeoutSeconds = ParseTimeout(rest.empty() ? valueOf(name) : rest, Form);
          break;
        } else {
          throw TUsageError{"unknown option " + Quoted(name, Form)};
        }
      }
    }
  }
  return TAction::Query;
}

TTarget ParseTarget(std::string_view Arg, bool Long, TTextForm Form) {
  TTarget t;
  const std::size_t at = Arg.rfind('@');
  if (at == std::string_view::npos) {
    t.Host = "localhost";
    t.Query = Arg;
  } else {
    t.Host = Arg.substr(at + 1);
    t.Query = Arg.substr(0, at);
  }
  if (t.Host.empty()) throw TUsageError{"no host name in " + Quoted(Arg, Form)};
  // The resolver would take "127.0.0.1 junk" for 127.0.0.1; a host part
  // that is not one word is a mistake, not a host.
  for (const char c : t.Host)
    if (!HostCharacterAllowed(static_cast<unsigned char>(c)))
      throw TUsageError{"the host in " + Quoted(Arg, Form) + " holds white space or a control character"};
  if (Long) t.Query = "/W " + t.Query;
  // The query goes out as one line; a line break inside it would smuggle in
  // a second query.
  if (t.Query.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw TUsageError{"the query in " + Quoted(Arg, Form) + " holds a line break or NUL; a query is one line"};
  return t;
}

std::string UsageText() {
  return "Usage: vennick [options] [TARGET...]\n"
         "Query finger servers (RFC 1288), one query per target, in order.\n"
         "\n"
         "Targets:\n"
         "  user@host       ask host about user\n"
         "  @host           ask host for its list of users\n"
         "  user@a@b        ask b to forward the query user@a\n"
         "  user            ask localhost about user\n"
         "  (none)          ask localhost for its list of users\n"
         "\n"
         "Options:\n"
         "  -l, --long            the long form (the query is sent with \"/W \" before it)\n"
         "  -s, -m                taken as finger(1) takes them; a remote query is the same\n"
         "  -p, --port PORT       the port to connect to (default 79)\n"
         "  -t, --timeout SECS    give up on a query after SECS seconds (default 30, 0: no limit)\n"
         "      --max-size SIZE   give up on an answer longer than SIZE bytes; K, M and G multiply\n"
         "                        by 1024, 1024^2 and 1024^3 (default 16M, 0: no limit)\n"
         "      --raw             write the responses exactly as received\n"
         "  -h, --help            show this help\n"
         "      --version         show the version\n"
         "\n"
         "Exit status: 0 when every query was answered, 1 when any failed, 2 for a usage error.\n";
}

}  // namespace vennick_cli
