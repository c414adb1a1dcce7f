// The inkband tool: shared types of its commands.
//
// Every command runs on a ToolIo, so that the tests can drive the whole tool
// in-process and read what it says. Messages go to `err`; `out` receives
// only what a command was asked to write there (a stream with `-o -`, the
// modes listing, the structure print).
#pragma once

#include <cstdio>
#include <string>

namespace inkband::tool {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,    // the command line is wrong
  kExitFailure = 2,  // the command line is right but the work failed
};

struct ToolIo {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool errIsTerminal = false;  // progress bars only on a terminal
  bool outIsTerminal = false;  // encode without -o writes to stdout only when it is not one
};

// Runs one command line (argv[0] is the program name) and returns the exit
// code. Never throws.
int RunTool(int argc, const char* const* argv, const ToolIo& io);

// The program's name as invoked (argv[0] without its folder or ".exe"),
// which prefixes every message; "inkband" until RunTool sets it.
const std::string& ProgramName();

// printf-style message to `err`, prefixed with the program's name.
// (MinGW builds use the C99 printf of the MinGW runtime, whose format
// checks are gnu_printf's.)
void Say(const ToolIo& io, const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Thousands separated with commas: 1234567 -> "1,234,567".
std::string Grouped(long long value);

}  // namespace inkband::tool
