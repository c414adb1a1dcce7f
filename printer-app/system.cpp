// The system behind the `server` sub-command: where it listens, where its
// state and spool live, the document filters and a prompt shutdown.
#include <dirent.h>
#include <inkband/render.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "app.h"
#include "conformance.h"
#include "device_policy.h"
#include "job_options.h"
#include "job_record.h"
#include "stream_reader.h"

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

AccessSettings& AccessConfig() {
  static AccessSettings settings;
  return settings;
}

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

// The state is saved by a thread of its own, never while a client thread
// copies a job's document. PAPPL 1.3.1's papplSystemSaveState takes the
// system's lock and then every printer's; its path for a job sent to a
// busy printer (_papplJobCopyDocumentData, server-error-busy) holds the
// printer's lock and then asks for the system's. Called from the main
// loop, as a save callback, the two wait for each other for ever (and so
// would a thread of our own that just saved). The save callback only
// wakes this thread, which saves while it holds the state gate alone:
// no client thread is in the document copy then (see pappl_guards.cpp).
class StateSaver {
 public:
  void Request(pappl_system_t* system) {
    std::lock_guard<std::mutex> lock(mutex_);
    system_ = system;
    pending_ = true;
    if (!thread_.joinable() && !stopped_) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
  }
  // The last changes written; no save after this.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopped_; });
      if (pending_) {
        pending_ = false;
        pappl_system_t* system = system_;
        lock.unlock();
        // A copy may take as long as a streamed raster job: wait for a gap,
        // and at shutdown not for ever.
        bool saved = false;
        while (!saved) {
          if (StateGate().try_lock_for(std::chrono::milliseconds(200))) {
            papplSystemSaveState(system, Config().stateFile.c_str());
            StateGate().unlock();
            saved = true;
          } else if (Stopping() && ++stoppingTries_ > 10) {
            papplLog(system, PAPPL_LOGLEVEL_ERROR, "Not saving the state: a job is still arriving.");
            break;
          }
        }
        lock.lock();
        continue;
      }
      if (stopped_) return;
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  int stoppingTries_ = 0;
  pappl_system_t* system_ = nullptr;
  bool pending_ = false;
  bool stopped_ = false;
};

StateSaver& Saver() {
  static StateSaver* saver = new StateSaver;  // outlives static destruction
  return *saver;
}

bool SaveState(pappl_system_t* system, void* /*data*/) {
  Saver().Request(system);
  return true;
}

bool IsLocalHost(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]" ||
         host == "ip6-localhost";
}

// The spool holds the jobs' documents: it must be the server's alone. An
// existing folder that is a link, belongs to another user or that others
// may write into is refused (another user could read or replace the jobs).
bool PrivateSpool(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot create spool directory %s: %s\n", kAppName, dir.c_str(),
                 std::strerror(errno));
    return false;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s: the spool directory %s is not a folder (a link?); remove it or "
                 "choose another with -o spool-directory=DIR\n", kAppName, dir.c_str());
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    std::fprintf(stderr,
                 "%s: the spool directory %s belongs to another user or others may write to it "
                 "(owner %u, mode %04o); remove it or choose another with -o spool-directory=DIR\n",
                 kAppName, dir.c_str(), static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(st.st_mode & 07777));
    return false;
  }
  return true;
}

// Jobs a stopped server left "processing" (killed mid-job) would stay so
// for ever after a restart and hold every later shutdown: in the state
// file they become aborted before PAPPL reads it. Returns their ids.
std::set<int> AbortInterruptedJobs(const std::string& stateFile) {
  std::set<int> ids;
  std::ifstream in(stateFile);
  if (!in) return ids;
  std::ostringstream out;
  std::string line;
  bool changed = false;
  const std::string now = std::to_string(time(nullptr));
  while (std::getline(in, line)) {
    if (line.rfind("Job ", 0) == 0) {
      for (const char* state : {"state=\"5\"", "state=\"6\""}) {
        const size_t at = line.find(state);
        if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
        line.replace(at, std::strlen(state), "state=\"8\"");
        if (line.find(" completed=\"") == std::string::npos)
          line.insert(4, "completed=\"" + now + "\" ");
        const size_t id = line.find(" id=\"");
        if (id != std::string::npos) ids.insert(std::atoi(line.c_str() + id + 5));
        changed = true;
      }
    }
    out << line << '\n';
  }
  in.close();
  if (!changed) return ids;
  const std::string temp = stateFile + ".restart";
  {
    std::ofstream file(temp, std::ios::trunc);
    file << out.str();
    if (!file) return {};
  }
  if (std::rename(temp.c_str(), stateFile.c_str()) != 0) {
    std::remove(temp.c_str());
    return {};
  }
  return ids;
}

// The spool files of an interrupted job: PAPPL's "pPPPPPjJJJJJJJJJ-*".
void RemoveJobSpoolFiles(const std::string& spool, const std::set<int>& ids) {
  DIR* dir = opendir(spool.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    int printer = 0, job = 0, used = 0;
    if (std::sscanf(entry->d_name, "p%5dj%9d-%n", &printer, &job, &used) == 2 && used > 0 &&
        ids.count(job))
      unlink((spool + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

struct LoadedPrinters {
  std::set<int> interrupted;
};

// After the state has loaded: a printer whose device breaks the policy is
// kept but disabled and stopped, with the reason in the log; interrupted
// jobs say why they ended; partial outputs in the output folders go.
void CheckLoadedPrinter(pappl_printer_t* printer, void* data) {
  const auto* loaded = static_cast<const LoadedPrinters*>(data);
  const char* uri = papplPrinterGetDeviceURI(printer);
  std::string reason;
  if (!DeviceUriAllowed(uri, &reason)) {
    papplPrinterDisable(printer);
    papplPrinterPause(printer);
    papplPrinterSetReasons(printer, PAPPL_PREASON_OTHER, PAPPL_PREASON_NONE);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                    "Disabled: its device is not allowed: %s. Change its device or delete it.",
                    reason.c_str());
  } else if (uri && std::strncmp(uri, "file:", 5) == 0) {
    const char* path = uri + 5;
    if (std::strncmp(path, "//", 2) == 0) path = std::strchr(path + 2, '/');
    if (path) {
      const int removed = RemoveStaleOutputs(path);
      if (removed)
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                        "Removed %d partial output(s) of jobs the server stopped while printing.",
                        removed);
    }
  }
  for (int id : loaded->interrupted)
    if (pappl_job_t* job = papplPrinterFindJob(printer, id)) {
      papplJobSetMessage(job, "the server stopped while printing");
      papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Aborted: the server stopped while printing.");
    }
}

// The main loop of PAPPL 1.3 sleeps in poll() for up to 30 seconds and
// notices a requested shutdown only when it wakes; a timer due every
// second bounds that sleep, so `shutdown` ends the server within a second.
bool Tick(pappl_system_t* /*system*/, void* /*data*/) { return true; }

// The print modes a code takes part in, in words: each set of planes with
// its level counts ("C M Y K 4/4/3/3 levels"), those with the most planes
// first, for the web pages' labels of the printing defaults.
template <typename Pick>
std::string LevelCounts(Pick pick) {
  std::set<std::pair<int, std::string>> shapes;
  for (int entry = 0; entry < 3456; ++entry) {
    render::ModeInfo mode;
    if (!render::DescribeMode(entry, &mode) || !pick(mode.settings)) continue;
    std::string names, levels;
    for (int i = 0; i < mode.inputPlaneCount; ++i) {
      names += (i ? " " : "") + std::string(mode.input[i].name);
      levels += (i ? "/" : "") + std::to_string(mode.input[i].levels);
    }
    shapes.insert({-mode.inputPlaneCount, names + " " + levels});
  }
  if (shapes.empty()) return "no print mode";
  std::string text;
  for (const auto& [planes, shape] : shapes) text += (text.empty() ? "" : ", ") + shape;
  return text + " levels";
}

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
      text += "\"inkband-media-code.media-code-" + n + "\" = \"Media " + n + " (" +
              LevelCounts([code](const render::ModeSettings& s) { return s.media == code; }) +
              ")\";\n";
    }
    for (int code : render::CodesOf(render::ModeField::kInkSet))
      text += "\"inkband-ink-set." + InkSetKeyword(code) + "\" = \"Ink set " + std::to_string(code) +
              " (" + LevelCounts([code](const render::ModeSettings& s) { return s.inkSet == code; }) +
              ")\";\n";
    for (int code : GradationCodes())
      text += "\"inkband-gradation." + GradationKeyword(code) + "\" = \"Gradation " +
              std::to_string(code) + " (" +
              LevelCounts([code](const render::ModeSettings& s) { return s.gradation == code; }) +
              ")\";\n";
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
  ServerStartTime();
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
  const char* authService = Option(numOptions, options, "auth-service");
  // Beyond localhost the web pages and IPP administration of PAPPL 1.3.1
  // are open to everyone without an auth service.
  if (!IsLocalHost(config.listenHost) && !authService) {
    std::fprintf(stderr,
                 "%s: refusing to listen on %s without an auth service: anyone who reaches the "
                 "server could add printers and cancel jobs. Add -o auth-service=login (logins "
                 "checked through PAM, the \"login\" service) or another PAM service name, or "
                 "listen on localhost.\n",
                 kAppName, config.listenHost.c_str());
    return nullptr;
  }
  AccessSettings& access = AccessConfig();
  access.listenHost = config.listenHost == "*" ? "" : config.listenHost;
  access.authService = authService != nullptr;
  access.adminGroup = (value = Option(numOptions, options, "admin-group")) ? value : "";
  std::string reason;
  if (!SetOutputDirectory((value = Option(numOptions, options, "output-directory")) ? value : "",
                          &reason)) {
    std::fprintf(stderr, "%s: %s\n", kAppName, reason.c_str());
    return nullptr;
  }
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
  // The limits of jobs (max-pages, max-job-spool, gs-cpu-seconds, ...).
  {
    std::string error;
    if (!ParseJobLimits([&](const char* name) { return Option(numOptions, options, name); },
                        &ServerJobLimits(), &error)) {
      std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
      return nullptr;
    }
  }
  const char* logFile = (value = Option(numOptions, options, "log-file")) ? value : "-";

  if (!PrivateSpool(config.spoolDir)) return nullptr;
  RegisterOutputDevice();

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
    papplSystemAddMIMEFilter(system, type, kStreamFormat, CompletingDocumentFilter, nullptr);
  papplSystemSetMIMECallback(system, DetectFormat, nullptr);
  SetUpConformance(system);
  SetUpJobView(system, config.spoolDir);
  papplSystemAddStringsData(system, "/en.strings", "en", WebStrings().c_str());
  papplSystemAddTimerCallback(system, time(nullptr) + 1, 1, Tick, nullptr);

  papplSystemSetSaveCallback(system, SaveState, nullptr);
  LoadedPrinters loaded;
  loaded.interrupted = AbortInterruptedJobs(config.stateFile);
  SetLoadingState(true);
  papplSystemLoadState(system, config.stateFile.c_str());
  SetLoadingState(false);
  RemoveJobSpoolFiles(config.spoolDir, loaded.interrupted);
  papplSystemIteratePrinters(system, CheckLoadedPrinter, &loaded);
  return system;
}

const AccessSettings& Access() { return AccessConfig(); }

std::shared_timed_mutex& StateGate() {
  static auto* gate = new std::shared_timed_mutex;  // outlives static destruction
  return *gate;
}

void FinishStateSaving(pappl_system_t* /*system*/) { Saver().Finish(); }

bool StartsAsStream(const unsigned char* header, size_t size) {
  // Every stream starts with the setup command: the reader's first event
  // of its first bytes.
  const size_t first = size < inkband::format::kSetupCommandSize ? size : inkband::format::kSetupCommandSize;
  const inkband_reader::ParseResult head = inkband_reader::ParseStream(header, first);
  return !head.events.empty() && head.events[0].kind == inkband_reader::EventKind::kSetup;
}

const char* DetectFormat(const unsigned char* header, size_t size, void* /*context*/) {
  if (StartsAsStream(header, size)) return kStreamFormat;
  if (const char* sample = DetectSamplePage(header, size)) return sample;
  // PAPPL 1.3.1 takes a document for a JPEG only when an APPn segment (JFIF,
  // Exif) follows its start-of-image marker; a JPEG may start with any
  // marker after it (ff d8 ff db: a quantisation table first). The JPEG
  // decoder still reads the whole file as a JPEG or refuses it.
  if (size >= 3 && header[0] == 0xff && header[1] == 0xd8 && header[2] == 0xff) return "image/jpeg";
  return nullptr;
}

const char* SniffDocumentFormat(const unsigned char* header, size_t size) {
  const auto starts = [header, size](std::string_view magic) {
    return size >= magic.size() && std::memcmp(header, magic.data(), magic.size()) == 0;
  };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(std::string_view("RaS2PwgR", 8))) return "image/pwg-raster";
  if (starts(std::string_view("UNIRAST\0", 8))) return "image/urf";
  return DetectFormat(header, size, nullptr);
}

namespace {

struct FoundDevices {
  int count = 0;
  std::vector<std::string> errors;
};

bool PrintDevice(const char* info, const char* uri, const char* id, void* data) {
  auto* found = static_cast<FoundDevices*>(data);
  ++found->count;
  std::printf("%s\n    %s\n", CleanText(uri ? uri : "", 1024).c_str(),
              CleanText(info ? info : "", 256).c_str());
  if (id && *id) std::printf("    %s\n", CleanText(id, 1024).c_str());
  return false;  // go on listing
}

void NoteDeviceError(const char* message, void* data) {
  auto& errors = static_cast<FoundDevices*>(data)->errors;
  std::string text = CleanText(message ? message : "", 256);
  text = "search incomplete: " + text;
  if (std::find(errors.begin(), errors.end(), text) == errors.end()) errors.push_back(text);
}

}  // namespace

// PAPPL 1.3.1's `devices` writes the errors of its searches to standard
// output among the devices, one per search that found nothing to search
// with ("Unable to create service browser.", "Unable to get SNMP broadcast
// addresses."), and, without an avahi daemon, the log line of its DNS-SD
// client to standard error. Here the devices alone go to standard output;
// a DNS-SD search is made only where an avahi daemon listens, and what
// could not be searched is said once on standard error, or "No devices
// found." when nothing was.
int ShowDevices() {
  FoundDevices found;
  int types = PAPPL_DEVTYPE_ALL;
  if (access(kAvahiSocket, F_OK) != 0) {
    types &= ~PAPPL_DEVTYPE_DNS_SD;
    found.errors.push_back("DNS-SD printers not searched: no avahi daemon runs");
  }
  papplDeviceList(static_cast<pappl_devtype_t>(types), PrintDevice, &found, NoteDeviceError, &found);
  std::fflush(stdout);
  if (found.count == 0) std::fprintf(stderr, "%s: No devices found.\n", kAppName);
  for (const std::string& error : found.errors)
    std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
  return 0;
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
      "                         network IPP; needed to listen beyond localhost;\n"
      "                         jobs are then changed by their owner or an\n"
      "                         administrator only\n"
      "  admin-group=GROUP      group allowed to administer with auth-service\n"
      "  output-directory=DIR   file: printers may write to folders in DIR only\n"
      "                         (default none: file: devices refused)\n"
      "  server-options=LIST    no-tls, raw-socket (on the listening addresses),\n"
      "                         web-remote, dnssd-host\n"
      "  log-file=FILE          log destination (default -, standard error)\n"
      "  log-level=LEVEL        fatal, error, warn, info (default), debug\n"
      "\n"
      "%s"
      "\n"
      "Drivers: inkband_cmyk, inkband_cmy, inkband_k. Devices: usb://...,\n"
      "  socket://HOST:9100, dnssd://..., snmp://..., file:///DIR (inside the\n"
      "  output directory: one file per job, job-ID-NAME.prn).\n"
      "\n"
      "Without an auth service only the domain socket (mode 0600) administers;\n"
      "clients on localhost TCP print and query.\n",
      kAppName, kDefaultPort, DefaultStateFile().c_str(), DefaultSpoolDir().c_str(),
      JobLimitsUsage().c_str());
}

}  // namespace inkband::app
