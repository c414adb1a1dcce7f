// inkband: the command-line tool. Everything but the terminal check lives
// in the tool's library, which the tests drive in-process.
#include <cstdio>

#include "tool.h"

#if defined(_WIN32)
#include <io.h>
#define INKBAND_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define INKBAND_ISATTY(fd) isatty(fd)
#endif

int main(int argc, char** argv) {
  inkband::tool::ToolIo io;
  io.errIsTerminal = INKBAND_ISATTY(2) != 0;
  io.outIsTerminal = INKBAND_ISATTY(1) != 0;
  return inkband::tool::RunTool(argc, argv, io);
}
