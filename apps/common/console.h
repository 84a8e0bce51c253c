// What the tools need of the system's standard streams, one source per
// system (console_posix.cpp, console_win32.cpp; CMake picks one).
#pragma once

#include <string_view>

#include "terminal_text.h"

namespace vennick_cli {

enum class TStream { Out = 1, Err = 2 };

// Makes the standard streams carry bytes as they are: no line end of the
// tools' output is rewritten on the way out.
void UseBinaryStandardStreams();

// A standard stream that the caller closed must stay closed: were its
// descriptor handed to the next one the program opens, the output would go
// there. Each closed one is taken by a descriptor on which every use fails.
void HoldClosedStandardStreams();

// Writes every byte; false with errno set when the stream refuses some.
bool WriteAll(TStream Stream, std::string_view Bytes);

// Whether the stream is a terminal (a console), where a BEL sounds.
bool IsTerminal(TStream Stream);

// Whether the argument is the system's own way of asking a program for its
// usage, beside --help: "/?" on Windows; on Linux there is none, and "/?" is
// a target like any other.
bool AsksForUsage(std::string_view Arg);

// The user's interrupts (SIGINT and SIGTERM; on Windows Ctrl-C, Ctrl-Break
// and the closing of the console): from now on the first one is only
// recorded, for the program to see through InterruptStatus and end in its
// own time; a second one ends the program at once, unless it comes with the
// first (within a tenth of a second, as timeout(1) sends its two).
void CatchInterrupts();
// 0 until an interrupt has come; then the status that the program ends with
// for it: 130 for SIGINT or Ctrl-C, 143 for SIGTERM (128 and the signal's
// number, as a shell reports a death by that signal).
int InterruptStatus();

// The form that suits the terminal of the user's locale (LC_CTYPE, once the
// program has called setlocale).
TTextForm LocaleTextForm();

}  // namespace vennick_cli
