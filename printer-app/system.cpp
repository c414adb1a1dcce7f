// The system behind the `server` sub-command: where it listens, where its
// state and spool live, the document filters and a prompt shutdown.
#include <inkband/render.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app.h"
#include "conformance.h"

#ifndef INKBAND_APP_VERSION
#define INKBAND_APP_VERSION "0.0.0"
#endif

namespace inkband::app {

const char* const kFooterHtml = "inkband Printer Application " INKBAND_APP_VERSION
                                " &middot; driverless IPP Everywhere printing for inkband inkjets";

namespace {

constexpr int kDefaultPort = 8000;

struct ServerConfig {
  std::string stateFile;
  std::string spoolDir;
  std::string listenHost;
  int port = kDefaultPort;
};

ServerConfig& Config() {
  static ServerConfig config;
  return config;
}

const char* Option(int count, cups_option_t* options, const char* name) {
  const char* value = cupsGetOption(name, count, options);
  return value && *value ? value : nullptr;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// Defaults: root (the service) keeps its state under /var/lib and spools
// under /var/spool; a user under their configuration and temporary
// directories. Nothing is written anywhere else.
std::string DefaultStateFile() {
  if (getuid() == 0) return std::string("/var/lib/") + kAppName + "/" + kAppName + ".state";
  std::string dir = Env("XDG_CONFIG_HOME");
  if (dir.empty() && !Env("HOME").empty()) dir = Env("HOME") + "/.config";
  if (dir.empty()) dir = "/tmp";
  return dir + "/" + kAppName + ".state";
}

std::string DefaultSpoolDir() {
  if (getuid() == 0) return std::string("/var/spool/") + kAppName;
  std::string dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return dir + "/" + kAppName + std::to_string(getuid()) + ".d";
}

bool SaveState(pappl_system_t* system, void* /*data*/) {
  return papplSystemSaveState(system, Config().stateFile.c_str());
}

// The main loop of PAPPL 1.3 sleeps in poll() for up to 30 seconds and
// notices a requested shutdown only when it wakes; a timer due every
// second bounds that sleep, so `shutdown` ends the server within a second.
bool Tick(pappl_system_t* /*system*/, void* /*data*/) { return true; }

// Labels of the vendor attributes and media types on the web pages.
const std::string& WebStrings() {
  static const std::string strings = [] {
    std::string text =
        "\"inkband-ink-set\" = \"Ink set\";\n"
        "\"inkband-gradation\" = \"Gradation\";\n"
        "\"inkband-media-code\" = \"Media code\";\n" + ConformanceWebStrings();
    for (int code : render::MediaCodes()) {
      const std::string n = std::to_string(code);
      if (code != 0) text += "\"media-type.inkband-media-" + n + "\" = \"Media " + n + "\";\n";
      text += "\"inkband-media-code.media-code-" + n + "\" = \"Media " + n + "\";\n";
    }
    return text;
  }();
  return strings;
}

pappl_soptions_t ServerOptions(const char* list) {
  pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                             PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY |
                             PAPPL_SOPTIONS_WEB_TLS;
  if (!list) return options;
  std::string text(list);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string word = text.substr(start, end - start);
    if (word == "no-tls")
      options |= PAPPL_SOPTIONS_NO_TLS;
    else if (word == "raw-socket")
      options |= PAPPL_SOPTIONS_RAW_SOCKET;
    else if (word == "dnssd-host")
      options |= PAPPL_SOPTIONS_DNSSD_HOST;
    else if (word == "web-remote")
      options |= PAPPL_SOPTIONS_WEB_REMOTE;
    else if (word == "no-multi-queue")
      options &= ~PAPPL_SOPTIONS_MULTI_QUEUE;
    start = end + 1;
  }
  return options;
}

pappl_loglevel_t LogLevel(const char* word) {
  if (!word) return PAPPL_LOGLEVEL_INFO;
  const std::string w(word);
  if (w == "fatal") return PAPPL_LOGLEVEL_FATAL;
  if (w == "error") return PAPPL_LOGLEVEL_ERROR;
  if (w == "warn") return PAPPL_LOGLEVEL_WARN;
  if (w == "debug") return PAPPL_LOGLEVEL_DEBUG;
  return PAPPL_LOGLEVEL_INFO;
}

}  // namespace

pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* context) {
  ServerConfig& config = Config();
  const char* value;
  config.stateFile =
      (value = Option(numOptions, options, "state-file")) ? value : DefaultStateFile();
  // The default state folder of root, outside the service that makes it.
  if (!value && getuid() == 0) {
    const std::string folder = config.stateFile.substr(0, config.stateFile.rfind('/'));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      std::fprintf(stderr, "%s: cannot create %s: %s\n", kAppName, folder.c_str(),
                   std::strerror(errno));
  }
  config.spoolDir =
      (value = Option(numOptions, options, "spool-directory")) ? value : DefaultSpoolDir();
  config.listenHost =
      (value = Option(numOptions, options, "listen-hostname")) ? value : "localhost";
  config.port = kDefaultPort;
  if ((value = Option(numOptions, options, "server-port"))) {
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    if (!end || *end || port < 1 || port > 65535) {
      std::fprintf(stderr, "%s: bad server-port '%s'\n", kAppName, value);
      return nullptr;
    }
    config.port = static_cast<int>(port);
  }
  const char* logFile = (value = Option(numOptions, options, "log-file")) ? value : "-";
  const char* authService = Option(numOptions, options, "auth-service");

  // The spool directory is ours alone: jobs' documents are private.
  if (mkdir(config.spoolDir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot create spool directory %s: %s\n", kAppName,
                 config.spoolDir.c_str(), std::strerror(errno));
    return nullptr;
  }

  pappl_system_t* system = papplSystemCreate(
      ServerOptions(Option(numOptions, options, "server-options")), "inkband Printer Application",
      config.port, "_print,_universal", config.spoolDir.c_str(), logFile,
      LogLevel(Option(numOptions, options, "log-level")), authService, false);
  if (!system) return nullptr;

  // Localhost by default: remote clients only where the administrator
  // chose an address ("*" for all) and, for administration, a login.
  if (!papplSystemAddListeners(system,
                               config.listenHost == "*" ? nullptr : config.listenHost.c_str())) {
    std::fprintf(stderr, "%s: cannot listen on %s:%d\n", kAppName, config.listenHost.c_str(),
                 config.port);
    papplSystemDelete(system);
    return nullptr;
  }
  if ((value = Option(numOptions, options, "server-hostname")))
    papplSystemSetHostName(system, value);
  else if (config.listenHost != "*")
    papplSystemSetHostName(system, config.listenHost.c_str());
  if ((value = Option(numOptions, options, "admin-group"))) papplSystemSetAdminGroup(system, value);

  papplSystemSetPrinterDrivers(system, DriverCount(), Drivers(), AutoAddCallback, nullptr,
                               DriverCallback, context);
  papplSystemSetFooterHTML(system, kFooterHtml);
  pappl_version_t version{};
  std::snprintf(version.name, sizeof version.name, "%s", kAppName);
  std::snprintf(version.sversion, sizeof version.sversion, "%s", INKBAND_APP_VERSION);
  std::sscanf(INKBAND_APP_VERSION, "%hu.%hu.%hu", &version.version[0], &version.version[1],
              &version.version[2]);
  papplSystemSetVersions(system, 1, &version);

  // Documents PAPPL cannot print itself, and the pictures it could print
  // only through its own dither, go through the render library. Filters
  // must exist before the system runs: PAPPL ignores those added later.
  for (const char* type : {"application/pdf", "image/jpeg", "image/png"})
    papplSystemAddMIMEFilter(system, type, kStreamFormat, DocumentFilter, nullptr);
  papplSystemSetMIMECallback(system, DetectFormat, nullptr);
  SetUpConformance(system);
  papplSystemAddStringsData(system, "/en.strings", "en", WebStrings().c_str());
  papplSystemAddTimerCallback(system, time(nullptr) + 1, 1, Tick, nullptr);

  papplSystemSetSaveCallback(system, SaveState, nullptr);
  papplSystemLoadState(system, config.stateFile.c_str());
  return system;
}

const char* DetectFormat(const unsigned char* header, size_t size, void* /*context*/) {
  // Every stream starts with the setup command, ESC ( b with one byte.
  static const unsigned char kSetup[] = {0x1b, '(', 'b', 0x01, 0x00};
  if (size >= sizeof kSetup && std::memcmp(header, kSetup, sizeof kSetup) == 0)
    return kStreamFormat;
  return DetectSamplePage(header, size);
}

void UsageCallback(void* /*context*/) {
  std::printf(
      "Usage: %s SUB-COMMAND [OPTIONS] [FILES]\n"
      "\n"
      "Sub-commands: server, add, modify, delete, submit, jobs, cancel, status,\n"
      "  shutdown, drivers, devices, printers, options, default, autoadd, testpage.\n"
      "\n"
      "Options: -d PRINTER, -m DRIVER, -v DEVICE-URI, -j JOB-ID, -a (all jobs),\n"
      "  -n COPIES, -t TITLE, -o NAME=VALUE (job, printer and server options),\n"
      "  -u URI (another server), --help, --version.\n"
      "\n"
      "Server options (-o NAME=VALUE):\n"
      "  listen-hostname=HOST   address to listen on (default localhost; * for all)\n"
      "  server-port=PORT       IPP and web port (default %d)\n"
      "  state-file=FILE        printers and settings (default %s)\n"
      "  spool-directory=DIR    job documents (default %s)\n"
      "  auth-service=login     ask for a system login (PAM) for administration and\n"
      "                         network IPP, needed to administer from another\n"
      "                         computer; the sub-commands need none\n"
      "  admin-group=GROUP      group allowed to administer with auth-service\n"
      "  server-options=LIST    no-tls, raw-socket, web-remote, dnssd-host\n"
      "  log-file=FILE          log destination (default -, standard error)\n"
      "  log-level=LEVEL        fatal, error, warn, info (default), debug\n"
      "\n"
      "Drivers: inkband_cmyk, inkband_cmy, inkband_k. Devices: file:///PATH,\n"
      "  socket://HOST:9100, usb://...\n",
      kAppName, kDefaultPort, DefaultStateFile().c_str(), DefaultSpoolDir().c_str());
}

}  // namespace inkband::app
