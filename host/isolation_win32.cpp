#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "isolation.h"
#include "terminal_text.h"

namespace isolation {

namespace {

// Set in the environment of the process that does the work, which runs this
// program again with the same command line: the number of an event that it
// inherits and sets once the work has returned (an exit that the package's
// code or the loader makes sets nothing).
constexpr const char* Marker = "VENNICK_HOST_LOADING_PROCESS";

// An exception that nothing handles ends the process at once, its code as
// the exit status: no box, and no debugger started to wait on it (Wine's
// would).
LONG WINAPI EndOnException(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

const char* ExceptionName(DWORD Code) {
  switch (Code) {
    case 0xC0000005:
      return "access violation";
    case 0xC000001D:
      return "illegal instruction";
    case 0xC0000096:
      return "privileged instruction";
    case 0xC00000FD:
      return "stack overflow";
    case 0xC0000094:
      return "integer division by zero";
    case 0x80000003:
      return "breakpoint";
    case 0xC0000409:
      return "stack buffer overrun";
  }
  return "exception";
}

void Inheritable(DWORD Which) {
  const HANDLE h = GetStdHandle(Which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int Run(const std::string& What, const std::function<int()>& Work) {
  char Inherited[32];
  if (const DWORD n = GetEnvironmentVariableA(Marker, Inherited, sizeof Inherited); n > 0 && n < sizeof Inherited) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnException);
    const HANDLE Returned =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(Inherited, nullptr, 10)));
    SetEnvironmentVariableA(Marker, nullptr);
    const int Status = Work();
    std::cout.flush();
    SetEvent(Returned);
    return Status;
  }
  const std::string Shown = vennick_cli::TerminalSafe(What);
  std::vector<wchar_t> Program(32768);
  const DWORD Length = GetModuleFileNameW(nullptr, Program.data(), static_cast<DWORD>(Program.size()));
  std::wstring CommandLine = GetCommandLineW();
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Returned = CreateEventA(&Inherit, TRUE, FALSE, nullptr);
  if (Length == 0 || Length >= Program.size() || Returned == nullptr ||
      !SetEnvironmentVariableA(Marker, std::to_string(reinterpret_cast<std::uintptr_t>(Returned)).c_str())) {
    std::cerr << "vennick-host: " << Shown << ": cannot start a process: error " << GetLastError() << "\n";
    return 1;
  }
  for (DWORD Which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) Inheritable(Which);
  STARTUPINFOW Start{};
  Start.cb = sizeof Start;
  Start.dwFlags = STARTF_USESTDHANDLES;
  Start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  Start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  Start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION Process{};
  std::cout.flush();
  std::cerr.flush();
  const BOOL Started = CreateProcessW(Program.data(), CommandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                      nullptr, nullptr, &Start, &Process);
  SetEnvironmentVariableA(Marker, nullptr);
  if (!Started) {
    std::cerr << "vennick-host: " << Shown << ": cannot start a process: error " << GetLastError() << "\n";
    CloseHandle(Returned);
    return 1;
  }
  // The process goes when the host goes, however the host ends: it is the
  // host's work, and what holds the host's output open. The job's handle
  // stays open for as long as the host lives; its closing ends the process.
  if (const HANDLE Job = CreateJobObjectA(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
    Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &Limits, sizeof Limits) ||
        !AssignProcessToJobObject(Job, Process.hProcess))
      CloseHandle(Job);  // (a system that keeps the host in a job of its own may refuse one more)
  }
  ResumeThread(Process.hThread);
  CloseHandle(Process.hThread);
  WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Code = 1;
  GetExitCodeProcess(Process.hProcess, &Code);
  CloseHandle(Process.hProcess);
  const bool WorkReturned = WaitForSingleObject(Returned, 0) == WAIT_OBJECT_0;
  CloseHandle(Returned);
  if (WorkReturned && (Code == 0 || Code == 1)) return static_cast<int>(Code);
  char Hex[16];
  std::snprintf(Hex, sizeof Hex, "0x%08lX", static_cast<unsigned long>(Code));
  if ((Code & 0xC0000000u) == 0xC0000000u || Code == 0x80000003u)
    std::cerr << "vennick-host: " << Shown << ": the package crashed the process that loaded it (exception " << Hex
              << ": " << ExceptionName(Code) << ")\n";
  else
    std::cerr << "vennick-host: " << Shown << ": the package ended the process that loaded it (exit status " << Code
              << ")\n";
  return 1;
}

}  // namespace isolation
