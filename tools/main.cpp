// inkband: the command-line tool. Everything but the terminal check and
// the signals lives in the tool's library, which the tests drive
// in-process.
#include <cstdio>

#include "output_file.h"
#include "tool.h"

#if defined(_WIN32)
#include <io.h>
#define INKBAND_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define INKBAND_ISATTY(fd) isatty(fd)
#endif

int main(int argc, char** argv) {
  // Ctrl-C, a kill or a closed terminal removes the temporary files as a
  // failed command does.
  inkband::tool::InstallTempFileCleanup();
  inkband::tool::ToolIo io;
  io.errIsTerminal = INKBAND_ISATTY(2) != 0;
  io.outIsTerminal = INKBAND_ISATTY(1) != 0;
  return inkband::tool::RunTool(argc, argv, io);
}
