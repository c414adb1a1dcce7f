// inkband-printer-app: papplMainloop and its sub-commands (server, add,
// submit, jobs, status, modify, shutdown, ...).
#include <cstring>

#include "app.h"
#include "conformance.h"

int main(int argc, char* argv[]) {
  using namespace inkband::app;
  if (argc == 2 && std::strcmp(argv[1], "devices") == 0) return ShowDevices();
  std::vector<char*> args = MainloopArguments(argc, argv);
  // The footer must not be null: PAPPL 1.3.1 crashes on every web page
  // without one.
  return papplMainloop(static_cast<int>(args.size() - 1), args.data(), INKBAND_APP_VERSION,
                       kFooterHtml, DriverCount(), Drivers(), AutoAddCallback, DriverCallback,
                       kTestPageCommand, TestPageCommand, SystemCallback, UsageCallback, nullptr);
}
