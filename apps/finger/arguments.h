// The client's command line: options, targets and the help text. Nothing
// here prints or exits, so that the same code serves the program and its
// fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_text.h"

namespace vennick_cli {

struct TTarget {
  std::string Host;
  std::string Query;
};

struct TOptions {
  bool Long = false;
  bool Raw = false;
  int Port = 79;
  double TimeoutSeconds = 30;
  // Far above any real finger answer, and far below what hurts a machine.
  std::uint64_t MaxSize = 16 * 1024 * 1024;
  std::vector<std::string> Targets;
};

// A command line that makes no sense; Message is one line, safe to print.
struct TUsageError {
  std::string Message;
};

enum class TAction { Query, Help, Version };

// Args excludes the program name. Throws TUsageError. Text from the command
// line that appears in a message is shown in Form, so that a message never
// carries a control byte raw.
TAction ParseArguments(const std::vector<std::string_view>& Args, TOptions& Options, TTextForm Form);

// user@host asks host about user; the last '@' picks the host, so that
// user@a@b asks b to forward "user@a". Without a host, localhost is asked.
// Throws TUsageError for an empty host, a host holding white space or a
// control byte, and a query holding a line break.
TTarget ParseTarget(std::string_view Arg, bool Long, TTextForm Form);

std::string UsageText();

}  // namespace vennick_cli
