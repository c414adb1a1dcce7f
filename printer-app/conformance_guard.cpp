// PAPPL 1.3.1's own faults in what clients read, mended in the executable.
// These definitions are found before the libraries' own (as PAPPL calls
// them through the dynamic linker), do their mend and hand on to the
// library's function.
//
// ippLength: PAPPL builds an IPP response and asks libcups for its length
// once, just before it writes it. Here the response is first mended (an
// attribute twice in one group, URI security lists that do not pair up
// with printer-uri-supported, a held job without its reason; see
// MendResponse), then measured by libcups.
//
// _papplJobProcess: PAPPL 1.3.1 starts a printer's next job from several
// threads (a job's end, a new job, a release) without one lock across
// "is the printer busy" and "start the job": one job may be started twice
// at once, and one printer may process several jobs at once. Their streams
// then reach the device interleaved, and one run of a job removes the
// spool file the other is sending. PAPPL starts every job thread at this
// function (through its address, which the dynamic linker resolves here):
// each job is processed once, and a printer's jobs one after another.
//
// papplClientGetLocString, papplLocGetString: PAPPL's built-in strings
// name ISO B5 (iso_b5_176x250mm) "B5 Envelope", and they take precedence
// over the application's own strings: the web pages' paper names are
// answered here, as PWG's media names give them.
#include <cups/ipp.h>
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "conformance.h"

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The jobs whose processing has started, by printer and job id (a job's
// address may be a later job's), the latest ones only: a second start
// comes within moments of the first.
class JobStarts {
 public:
  // False when the job has started before.
  bool First(pappl_printer_t* printer, int id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_.insert({printer, id}).second) return false;
    order_.push_back({printer, id});
    if (order_.size() > kKept) {
      started_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }
  // The lock a printer's jobs take turns with; it lives as long as the
  // server (a deleted printer's is kept, a few bytes).
  std::mutex& PrinterLock(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> hold(lock_);
    std::unique_ptr<std::mutex>& turn = printers_[printer];
    if (!turn) turn = std::make_unique<std::mutex>();
    return *turn;
  }

 private:
  static constexpr size_t kKept = 4096;
  std::mutex lock_;
  std::set<std::pair<pappl_printer_t*, int>> started_;
  std::deque<std::pair<pappl_printer_t*, int>> order_;
  std::map<pappl_printer_t*, std::unique_ptr<std::mutex>> printers_;
};

JobStarts& Starts() {
  static JobStarts starts;
  return starts;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* _papplJobProcess(pappl_job_t* job) {
  static const auto process = Next<void* (*)(pappl_job_t*)>("_papplJobProcess");
  if (!process) return nullptr;
  pappl_printer_t* printer = papplJobGetPrinter(job);
  if (!Starts().First(printer, papplJobGetID(job))) {
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Started a second time by PAPPL; processed once only.");
    return nullptr;
  }
  std::lock_guard<std::mutex> turn(Starts().PrinterLock(printer));
  return process(job);
}

extern "C" __attribute__((visibility("default"))) size_t ippLength(ipp_t* ipp) {
  static const auto length = Next<size_t (*)(ipp_t*)>("ippLength");
  if (!length) return 0;
  inkband::app::MendResponse(ipp);
  return length(ipp);
}

extern "C" __attribute__((visibility("default"))) const char* papplClientGetLocString(
    pappl_client_t* client, const char* s) {
  if (const char* label = s ? inkband::app::PaperLabel(s) : nullptr) return label;
  static const auto get =
      Next<const char* (*)(pappl_client_t*, const char*)>("papplClientGetLocString");
  return get ? get(client, s) : s;
}

extern "C" __attribute__((visibility("default"))) const char* papplLocGetString(pappl_loc_t* loc,
                                                                                const char* key) {
  if (const char* label = key ? inkband::app::PaperLabel(key) : nullptr) return label;
  static const auto get = Next<const char* (*)(pappl_loc_t*, const char*)>("papplLocGetString");
  return get ? get(loc, key) : key;
}
