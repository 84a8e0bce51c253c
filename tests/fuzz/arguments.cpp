// The client's command line on hostile arguments (the input split at zero
// bytes): it either gives options and targets that a query can go out with,
// or a usage message of one line that carries no control byte raw. Each
// argument is also read as a box of the component and turned into the
// failure line's words, which name the box's number.
#include "arguments.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace {

using namespace vennick_cli;

void Require(bool Condition) {
  if (!Condition) std::abort();
}

void CheckMessage(std::string_view Message, TTextForm Form) {
  for (const char ch : Message) {
    const auto c = static_cast<unsigned char>(ch);
    Require(c >= 0x20 && c != 0x7F);
    if (Form == TTextForm::Bytes && c >= 0x80) Require((c & 0x7F) >= 0x20 && (c & 0x7F) != 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view in(reinterpret_cast<const char*>(Data), Size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= in.size() && args.size() < 64;) {
    const std::size_t end = std::min(in.find('\0', start), in.size());
    args.push_back(in.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    TQueryOutcome outcome;
    outcome.FirstBox = std::string(arg);
    outcome.Errored = (k & 1) != 0;
    outcome.TimedOut = (k & 2) != 0 && arg.size() % 3 == 0;
    outcome.Oversize = (k & 4) != 0 && arg.size() % 3 == 1;
    outcome.OutOfMemory = (k & 8) != 0;
    Require(outcome.Failed() ==
            (!arg.empty() || outcome.Errored || outcome.TimedOut || outcome.Oversize || outcome.OutOfMemory));
    if (!outcome.Failed()) continue;
    const std::string said = FailureText(outcome, arg.size() % 2 == 0, "30 seconds", arg.size());
    Require(!said.empty());
    const std::optional<TBox> box = ReadBox(arg);
    if (box && !outcome.TimedOut && !outcome.Oversize && !outcome.OutOfMemory)
      Require(said.find("error " + std::to_string(box->Error)) != std::string::npos);
    IsNumbersOnly(arg);
    IsIPv6Literal(arg);
  }
  for (const TTextForm form : {TTextForm::Bytes, TTextForm::Utf8}) {
    TOptions options;
    try {
      if (ParseArguments(args, options, form) != TAction::Query) continue;
      Require(options.Port >= 1 && options.Port <= 65535);
      Require(options.TimeoutSeconds >= 0 && options.TimeoutSeconds <= 2147483);
      for (const std::string& arg : options.Targets) {
        const TTarget t = ParseTarget(arg, options.Long, form);
        Require(!t.Host.empty());
        for (const char ch : t.Host) Require(static_cast<unsigned char>(ch) > 0x20 && ch != 0x7F);
        Require(t.Query.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
      }
    } catch (const TUsageError& e) {
      Require(!e.Message.empty());
      CheckMessage(e.Message, form);
    }
  }
  return 0;
}
