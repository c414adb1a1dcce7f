// Guards around faults of PAPPL 1.3.1 (the version Debian bookworm ships)
// and of the libraries it calls, all in one place.
//
// Each guard is a definition, in the executable, of a function PAPPL calls
// through its procedure linkage table: the dynamic linker finds the
// executable's definition first, which does its check and calls the
// library's own (looked up with RTLD_NEXT). Every guard names the fault it
// covers; remove a guard when the PAPPL it covers is no longer supported.
#include <avahi-client/lookup.h>
#include <cups/raster.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app.h"
#include "conformance.h"
#include "device_policy.h"
#include "job_record.h"
#include "profiles.h"

namespace {

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// --- One job at a time on a printer ---------------------------------------
//
// PAPPL 1.3.1: _papplPrinterCheckJobs() reads printer->processing_job
// without the printer's lock and the job it starts marks itself processing
// only later, in its own thread; two calls close together start two jobs
// (or one job twice) on one printer. Both share printer->device, and the
// first to finish closes it under the other. A raster job streamed on the
// client's thread (_papplJobProcessRaster) races the same way. Every job,
// threaded or streamed, runs under its printer's lock here, a job is run
// once at a time, and a thread started for a job that another thread
// already runs, or that is no longer pending, returns at once.

std::mutex registryMutex;
std::map<pappl_printer_t*, std::unique_ptr<std::mutex>> printerLocks;
std::set<long long> runningJobs;  // printer id x 2^32 + job id (job ids are per printer)
std::atomic<int> liveThreads{0};  // job, client and raw-socket threads inside PAPPL

std::mutex& PrinterLock(pappl_printer_t* printer) {
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& slot = printerLocks[printer];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

using inkband::app::JobKey;

bool ClaimJob(long long id) {
  std::lock_guard<std::mutex> lock(registryMutex);
  return runningJobs.insert(id).second;
}

void ReleaseJob(long long id) {
  std::lock_guard<std::mutex> lock(registryMutex);
  runningJobs.erase(id);
}

// Counted from their creation (see pthread_create below) to their end.
struct LiveThread {
  ~LiveThread() { --liveThreads; }
};

// The job's device and output file for the time the job runs.
struct DeviceJob {
  explicit DeviceJob(pappl_job_t* job) : key(JobKey(job)) {
    inkband::app::SetDeviceJob(key, papplJobGetID(job), papplJobGetName(job));
  }
  void Finish(pappl_job_t* job) {
    inkband::app::ClearDeviceJob();
    inkband::app::FinishJobOutput(key, papplJobGetState(job) == IPP_JSTATE_COMPLETED);
  }
  long long key;
};

// A web page read (GET) by a client that may not administer: PAPPL's own
// check of the page goes on as if it could.
thread_local bool webReading = false;

bool AdministersWithoutLogin(pappl_client_t* client) {
  return inkband::app::Access().authService || inkband::app::FromDomainSocket(client);
}

constexpr const char* kUntypedDocument =
    "The document is not one this printer prints: its content is none of PDF, JPEG, PNG, PWG "
    "raster, Apple raster or the printer's stream.";

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* _papplJobProcess(pappl_job_t* job) {
  static const auto real = Next<void* (*)(pappl_job_t*)>("_papplJobProcess");
  LiveThread live;
  if (!real) return nullptr;
  const long long id = JobKey(job);
  if (!ClaimJob(id)) return nullptr;  // another thread runs this job
  void* result = nullptr;
  {
    std::lock_guard<std::mutex> lock(PrinterLock(papplJobGetPrinter(job)));
    if (papplJobGetState(job) == IPP_JSTATE_PENDING) {
      DeviceJob device(job);
      // A document PAPPL could not type (a compressed one, see Documents by
      // their content below) stays application/octet-stream, which PAPPL
      // aborts with nothing but "Job aborted.": the job says why first.
      if (const char* format = papplJobGetFormat(job);
          format && std::strcmp(format, "application/octet-stream") == 0)
        papplJobSetMessage(job, "%s", kUntypedDocument);
      result = real(job);
      device.Finish(job);
    }
  }
  ReleaseJob(id);
  return result;
}

__attribute__((visibility("default"))) void _papplJobProcessRaster(pappl_job_t* job,
                                                                    pappl_client_t* client) {
  static const auto real = Next<void (*)(pappl_job_t*, pappl_client_t*)>("_papplJobProcessRaster");
  if (!real) return;
  const long long id = JobKey(job);
  const bool claimed = ClaimJob(id);
  {
    std::lock_guard<std::mutex> lock(PrinterLock(papplJobGetPrinter(job)));
    DeviceJob device(job);
    real(job, client);
    device.Finish(job);
  }
  if (claimed) ReleaseJob(id);
}

// --- State saving against the document copy ----------------------------------
//
// PAPPL 1.3.1: _papplJobCopyDocumentData, answering a job sent to a busy
// printer (server-error-busy), holds the printer's lock and asks for the
// system's, while papplSystemSaveState takes them the other way round. The
// copy runs holding the state gate shared; the saver (system.cpp) saves
// holding it exclusively.

__attribute__((visibility("default"))) void _papplJobCopyDocumentData(pappl_client_t* client,
                                                                       pappl_job_t* job) {
  static const auto real =
      Next<void (*)(pappl_client_t*, pappl_job_t*)>("_papplJobCopyDocumentData");
  if (!real) return;
  std::shared_lock<std::shared_timed_mutex> gate(inkband::app::StateGate());
  real(client, job);
}

// --- Shutdown with clients connected ----------------------------------------
//
// PAPPL 1.3.1: papplSystemRun() returns once no printer has an active job,
// without waiting for its detached client threads (nor the raw-socket
// threads), and papplSystemDelete() then frees the printers, resources and
// host name those threads still read (heap-use-after-free in
// _papplSystemFindResourceForPath <- _papplClientProcessHTTP). The threads
// are counted here; papplSystemDelete waits for them, bounded, and when
// some are still running ends the process without freeing what they use.

__attribute__((visibility("default"))) void* _papplClientRun(pappl_client_t* client) {
  static const auto real = Next<void* (*)(pappl_client_t*)>("_papplClientRun");
  LiveThread live;
  return real ? real(client) : nullptr;
}

__attribute__((visibility("default"))) void* _papplPrinterRunRaw(pappl_printer_t* printer) {
  static const auto real = Next<void* (*)(pappl_printer_t*)>("_papplPrinterRunRaw");
  LiveThread live;
  return real ? real(printer) : nullptr;
}

// A thread is counted when it is created, not when it starts running: a
// client thread created just before the main loop ended may not have run a
// line yet when papplSystemDelete looks.
__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = Next<Create>("pthread_create");
  if (!real) return EAGAIN;
  const bool counted = start == reinterpret_cast<void* (*)(void*)>(&_papplJobProcess) ||
                       start == reinterpret_cast<void* (*)(void*)>(&_papplClientRun) ||
                       start == reinterpret_cast<void* (*)(void*)>(&_papplPrinterRunRaw);
  if (counted) ++liveThreads;
  const int status = real(thread, attr, start, arg);
  if (counted && status != 0) --liveThreads;
  return status;
}

__attribute__((visibility("default"))) void papplSystemDelete(pappl_system_t* system) {
  static const auto real = Next<void (*)(pappl_system_t*)>("papplSystemDelete");
  if (!system || !real) return;
  inkband::app::FinishStateSaving(system);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (liveThreads.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (liveThreads.load() > 0) {
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Shutting down with %d connection(s) still open: ending without freeing.",
             liveThreads.load());
    std::fflush(nullptr);
    _exit(0);
  }
  real(system);
}

// --- Printer ids -----------------------------------------------------------
//
// PAPPL 1.3.1: papplPrinterCreate with printer id 0 (Create-Printer, so the
// `add` sub-command and the web page's Add Printer, and autoadd) adds the
// printer-id attribute with the id it was given, 0, and only then assigns
// the printer its real id, the system's next one (papplPrinterGetID).
// Clients read 0: the `delete` sub-command takes it for no printer and
// stops ("Unable to get information for printer"). Creations are made one
// at a time here, and while a printer asked for with id 0 is created, its
// printer-id attribute is given the id PAPPL is about to assign.
static thread_local int creatingPrinterId = 0;

__attribute__((visibility("default"))) pappl_printer_t* papplPrinterCreate(
    pappl_system_t* system, int printer_id, const char* printer_name, const char* driver_name,
    const char* device_id, const char* device_uri) {
  using Create = pappl_printer_t* (*)(pappl_system_t*, int, const char*, const char*,
                                      const char*, const char*);
  static const auto create = Next<Create>("papplPrinterCreate");
  static std::mutex creating;
  if (!create) return nullptr;
  std::lock_guard<std::mutex> lock(creating);
  creatingPrinterId = printer_id == 0 && system ? papplSystemGetNextPrinterID(system) : 0;
  pappl_printer_t* printer =
      create(system, printer_id, printer_name, driver_name, device_id, device_uri);
  if (printer && creatingPrinterId && papplPrinterGetID(printer) != creatingPrinterId)
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer \"%s\" has id %d, its printer-id says %d.",
             printer_name ? printer_name : "", papplPrinterGetID(printer), creatingPrinterId);
  creatingPrinterId = 0;
  return printer;
}

__attribute__((visibility("default"))) ipp_attribute_t* ippAddInteger(ipp_t* ipp,
                                                                      ipp_tag_t group,
                                                                      ipp_tag_t value_tag,
                                                                      const char* name,
                                                                      int value) {
  static const auto add =
      Next<ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int)>("ippAddInteger");
  if (!add) return nullptr;
  if (creatingPrinterId && value == 0 && name && std::strcmp(name, "printer-id") == 0)
    value = creatingPrinterId;
  return add(ipp, group, value_tag, name, value);
}

// --- Devices by policy ------------------------------------------------------
//
// PAPPL 1.3.1 opens whatever device URI a printer has, and its file device
// follows what exists at the path (a link, a device node, `?ext=`). Every
// open is checked against the device policy here, whoever opens it (a job,
// the status page, a printer loaded from the state file), and `file:` URIs
// are opened through the application's own output device.

__attribute__((visibility("default"))) pappl_device_t* papplDeviceOpen(const char* uri,
                                                                       const char* name,
                                                                       pappl_deverror_cb_t errCb,
                                                                       void* errData) {
  static const auto real =
      Next<pappl_device_t* (*)(const char*, const char*, pappl_deverror_cb_t, void*)>(
          "papplDeviceOpen");
  if (!real) return nullptr;
  std::string reason;
  if (!inkband::app::DeviceUriAllowed(uri, &reason)) {
    if (errCb) errCb(reason.c_str(), errData);
    return nullptr;
  }
  if (std::strncmp(uri, "file:", 5) == 0) {
    const std::string output = std::string(inkband::app::kOutputScheme) + ":" + (uri + 5);
    return real(output.c_str(), name, errCb, errData);
  }
  return real(uri, name, errCb, errData);
}

// --- Listeners --------------------------------------------------------------
//
// PAPPL 1.3.1's raw-socket listeners (_papplPrinterAddRawListeners) ask
// for every address (httpAddrGetList with no host name) whatever
// listen-hostname says. Such a request gets the addresses the server listens
// on instead; with listen-hostname=* it is left alone.

__attribute__((visibility("default"))) http_addrlist_t* httpAddrGetList(const char* hostname,
                                                                        int family,
                                                                        const char* service) {
  static const auto real = Next<http_addrlist_t* (*)(const char*, int, const char*)>(
      "httpAddrGetList");
  if (!real) return nullptr;
  const std::string& host = inkband::app::Access().listenHost;
  if (!hostname && !host.empty()) return real(host.c_str(), family, service);
  return real(hostname, family, service);
}

// libcups 2.4 binds a domain socket with umask 0 and mode 0777, so that any
// local user could administer a server that trusts its domain socket (as
// PAPPL 1.3.1 does). The socket is narrowed to its owner (and root).
__attribute__((visibility("default"))) int httpAddrListen(http_addr_t* addr, int port) {
  static const auto real = Next<int (*)(http_addr_t*, int)>("httpAddrListen");
  if (!real) return -1;
  const int fd = real(addr, port);
  if (fd >= 0 && addr && httpAddrFamily(addr) == AF_LOCAL) chmod(addr->un.sun_path, 0600);
  return fd;
}

// --- Who may administer -----------------------------------------------------
//
// PAPPL 1.3.1 without an auth service trusts every client on localhost for
// administration, TCP included, and authorises every web page. Here only
// the domain socket administers then; localhost TCP may print and query
// (IPP) and read the web pages, not change anything. With an auth service,
// PAPPL's own check applies.

__attribute__((visibility("default"))) http_status_t papplClientIsAuthorized(
    pappl_client_t* client) {
  static const auto real = Next<http_status_t (*)(pappl_client_t*)>("papplClientIsAuthorized");
  if (!real) return HTTP_STATUS_FORBIDDEN;
  if (!webReading && !AdministersWithoutLogin(client)) {
    switch (papplClientGetOperation(client)) {
      // Subscriptions are how clients follow their jobs: not administration.
      case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
      case IPP_OP_CREATE_JOB_SUBSCRIPTIONS:
      case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
      case IPP_OP_GET_SUBSCRIPTIONS:
      case IPP_OP_RENEW_SUBSCRIPTION:
      case IPP_OP_CANCEL_SUBSCRIPTION:
      case IPP_OP_GET_NOTIFICATIONS:
        break;
      default:
        return HTTP_STATUS_FORBIDDEN;
    }
  }
  return real(client);
}

__attribute__((visibility("default"))) bool papplClientHTMLAuthorize(pappl_client_t* client) {
  static const auto real = Next<bool (*)(pappl_client_t*)>("papplClientHTMLAuthorize");
  if (!real) return false;
  const http_state_t state = httpGetState(papplClientGetHTTP(client));
  const bool reading = state == HTTP_STATE_GET || state == HTTP_STATE_GET_SEND ||
                       state == HTTP_STATE_HEAD;
  if (!AdministersWithoutLogin(client) && !reading) {
    papplClientRespond(client, HTTP_STATUS_FORBIDDEN, nullptr, nullptr, 0, 0);
    return false;
  }
  webReading = !AdministersWithoutLogin(client);
  const bool ok = real(client);
  webReading = false;
  return ok;
}

// --- Requests checked before PAPPL handles them ------------------------------
//
// PAPPL 1.3.1 lets any client that may print cancel, hold or release any
// job, and takes Create-Printer's device URI as it comes. access.cpp
// answers what must be refused; the rest goes on to PAPPL.

__attribute__((visibility("default"))) void _papplSystemProcessIPP(pappl_client_t* client) {
  static const auto real = Next<void (*)(pappl_client_t*)>("_papplSystemProcessIPP");
  if (real && inkband::app::CheckSystemRequest(client)) real(client);
}

}  // extern "C"

// Documents by their content: PAPPL 1.3.1 types a document sent without a
// document-format, or as application/octet-stream, by its first bytes (its
// own checks, then the application's MIME callback), and a document it
// cannot type it still accepts, as application/octet-stream, and aborts once
// the job starts ("Unable to process job with format
// 'application/octet-stream'", the client told only "Job aborted."). Here
// such a document's first bytes are read before PAPPL handles the request
// (without consuming them), and one that is none of the printer's formats
// is refused at submission, client-error-document-format-not-supported.
// A compressed document (`compression` other than none) is left to PAPPL,
// which reads it through the decompression it sets up itself.

namespace {

bool DocumentTypedByContent(pappl_client_t* client) {
  const ipp_op_t op = papplClientGetOperation(client);
  if (op != IPP_OP_PRINT_JOB && op != IPP_OP_SEND_DOCUMENT) return true;
  ipp_t* request = papplClientGetRequest(client);
  ipp_attribute_t* format = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
  const char* declared = format ? ippGetString(format, 0, nullptr) : nullptr;
  if (declared && std::strcmp(declared, "application/octet-stream") != 0) return true;
  ipp_attribute_t* compression = ippFindAttribute(request, "compression", IPP_TAG_ZERO);
  const char* coding = compression ? ippGetString(compression, 0, nullptr) : nullptr;
  if (coding && std::strcmp(coding, "none") != 0) return true;
  unsigned char header[32];
  const ssize_t got = httpPeek(papplClientGetHTTP(client), reinterpret_cast<char*>(header), sizeof header);
  if (got <= 0) return true;  // no document: PAPPL answers for it
  if (inkband::app::SniffDocumentFormat(header, static_cast<size_t>(got))) return true;
  papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, "%s", kUntypedDocument);
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void _papplPrinterProcessIPP(pappl_client_t* client) {
  static const auto real = Next<void (*)(pappl_client_t*)>("_papplPrinterProcessIPP");
  if (!real || !inkband::app::CheckPrinterRequest(client) || !DocumentTypedByContent(client)) return;
  real(client);
  // The printer's output profiles, which PAPPL 1.3.1 cannot list itself.
  inkband::app::AddProfileAttributes(client);
}

__attribute__((visibility("default"))) void _papplJobProcessIPP(pappl_client_t* client) {
  static const auto real = Next<void (*)(pappl_client_t*)>("_papplJobProcessIPP");
  if (real && inkband::app::CheckJobRequest(client) && DocumentTypedByContent(client)) real(client);
}

// --- The client's own raster header -------------------------------------------
//
// PAPPL 1.3.1 reads a PWG or Apple raster job's page headers with libcups
// and for a 1-bit raster hands the driver a header of its own, with lines it
// converted to 8 bits inverted. This definition reads the header with
// libcups and notes it for the raster callbacks, which then refuse what the
// printer does not advertise by what the client really sent.
__attribute__((visibility("default"))) unsigned cupsRasterReadHeader2(cups_raster_t* r,
                                                                      cups_page_header2_t* h) {
  static const auto read =
      Next<unsigned (*)(cups_raster_t*, cups_page_header2_t*)>("cupsRasterReadHeader2");
  if (!read) return 0;
  const unsigned ok = read(r, h);
  if (ok) inkband::app::NoteClientRasterHeader(*h);
  return ok;
}

// --- Device discovery without an avahi daemon -----------------------------------
//
// PAPPL 1.3.1 browses for network printers (the `devices` sub-command, the
// web page that adds a printer) with a DNS-SD client it failed to create
// when no avahi daemon runs, and avahi asserts on that null client: the
// whole server aborts (mended in PAPPL 1.4.5). Without a client this
// reports failure, which PAPPL handles ("Unable to create service browser").
__attribute__((visibility("default"))) AvahiServiceBrowser* avahi_service_browser_new(
    AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol, const char* type,
    const char* domain, AvahiLookupFlags flags, AvahiServiceBrowserCallback callback,
    void* userdata) {
  if (!client) return nullptr;
  using Browse =
      AvahiServiceBrowser* (*)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                               AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
  static const auto browse = Next<Browse>("avahi_service_browser_new");
  return browse ? browse(client, interface, protocol, type, domain, flags, callback, userdata)
                : nullptr;
}

// --- What clients read -----------------------------------------------------
//
// ippLength: PAPPL 1.3.1 builds an IPP response and asks libcups for its
// length once, just before it writes it. Here the response is first mended
// (an attribute twice in one group, URI security lists that do not pair up
// with printer-uri-supported, a held job without its reason; see
// MendResponse), then measured by libcups.
__attribute__((visibility("default"))) size_t ippLength(ipp_t* ipp) {
  static const auto length = Next<size_t (*)(ipp_t*)>("ippLength");
  if (!length) return 0;
  inkband::app::MendResponse(ipp);
  return length(ipp);
}

// papplClientGetLocString, papplLocGetString: PAPPL 1.3.1's built-in
// strings name ISO B5 (iso_b5_176x250mm) "B5 Envelope", and they take
// precedence over the application's own strings: the web pages' paper
// names are answered here, as PWG's media names give them.
__attribute__((visibility("default"))) const char* papplClientGetLocString(pappl_client_t* client,
                                                                           const char* s) {
  if (const char* label = s ? inkband::app::PaperLabel(s) : nullptr) return label;
  static const auto get =
      Next<const char* (*)(pappl_client_t*, const char*)>("papplClientGetLocString");
  return get ? get(client, s) : s;
}

__attribute__((visibility("default"))) const char* papplLocGetString(pappl_loc_t* loc,
                                                                     const char* key) {
  if (const char* label = key ? inkband::app::PaperLabel(key) : nullptr) return label;
  static const auto get = Next<const char* (*)(pappl_loc_t*, const char*)>("papplLocGetString");
  return get ? get(loc, key) : key;
}

// papplLocFormatString, papplPrinterGetNumberOfActiveJobs: PAPPL 1.3.1's
// web pages (the printer's line on the home page and its own page) say
// "Idle, 0 jobs" with the count of its active jobs alone, however many it
// printed. The count asked for last on a thread is noted with its printer,
// and PAPPL's "%d job"/"%d jobs" of that count reads "N active, M
// completed jobs" here. Everything else is formatted as PAPPL does (its
// localised string as the format).
static thread_local pappl_printer_t* countedPrinter = nullptr;
static thread_local int countedActive = -1;

__attribute__((visibility("default"))) int papplPrinterGetNumberOfActiveJobs(
    pappl_printer_t* printer) {
  static const auto count = Next<int (*)(pappl_printer_t*)>("papplPrinterGetNumberOfActiveJobs");
  const int active = count ? count(printer) : 0;
  countedPrinter = printer;
  countedActive = active;
  return active;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
__attribute__((visibility("default"))) const char* papplLocFormatString(pappl_loc_t* loc,
                                                                        char* buffer,
                                                                        size_t bufsize,
                                                                        const char* key, ...) {
  if (!buffer || bufsize == 0) return buffer;
  *buffer = '\0';
  if (!key) return buffer;
  va_list ap;
  va_start(ap, key);
  const bool jobs = std::strcmp(key, "%d job") == 0 || std::strcmp(key, "%d jobs") == 0;
  if (jobs && countedPrinter) {
    va_list copy;
    va_copy(copy, ap);
    const int given = va_arg(copy, int);
    va_end(copy);
    if (given == countedActive) {
      const int completed = papplPrinterGetNumberOfCompletedJobs(countedPrinter);
      std::snprintf(buffer, bufsize, "%d active, %d completed job%s", given, completed,
                    completed == 1 ? "" : "s");
      countedPrinter = nullptr;
      va_end(ap);
      return buffer;
    }
  }
  std::vsnprintf(buffer, bufsize, papplLocGetString(loc, key), ap);
  va_end(ap);
  return buffer;
}
#pragma GCC diagnostic pop

// --- What a job printed ------------------------------------------------------
//
// _papplJobCopyAttributesNoLock: PAPPL 1.3.1 copies a job's attributes into
// a response (Get-Job-Attributes, Get-Jobs) from its own list, to which an
// application cannot add; the job's ink use is added after them.
__attribute__((visibility("default"))) void _papplJobCopyAttributesNoLock(pappl_job_t* job,
                                                                          pappl_client_t* client,
                                                                          cups_array_t* requested) {
  static const auto copy =
      Next<void (*)(pappl_job_t*, pappl_client_t*, cups_array_t*)>("_papplJobCopyAttributesNoLock");
  if (copy) copy(job, client, requested);
  if (job && client) inkband::app::AddJobRecordAttributes(job, client, requested);
}

// papplSystemRun, _papplJobDelete: PAPPL 1.3.1 frees a job (too many
// completed jobs kept, the printer deleted) without telling the
// application, and removes only the job's document; the job's record and
// previews in the spool go with it. PAPPL frees every job also when the
// server stops (papplSystemDelete, once papplSystemRun has returned): those
// jobs are kept in the saved state, and so are their records.
__attribute__((visibility("default"))) void papplSystemRun(pappl_system_t* system) {
  static const auto run = Next<void (*)(pappl_system_t*)>("papplSystemRun");
  if (run) run(system);
  inkband::app::KeepJobRecords();
}

__attribute__((visibility("default"))) void _papplJobDelete(pappl_job_t* job) {
  static const auto remove = Next<void (*)(pappl_job_t*)>("_papplJobDelete");
  if (job) inkband::app::ForgetJobRecord(job);
  if (remove) remove(job);
}

}  // extern "C"
