// Where PAPPL 1.3.1 offers no hook for what the job records need, in the
// executable (found before the library's own definitions, as PAPPL calls
// them through the dynamic linker):
//
// _papplJobCopyAttributesNoLock: PAPPL copies a job's attributes into a
// response (Get-Job-Attributes, Get-Jobs) from its own list, to which an
// application cannot add; the job's ink use is added after them.
//
// _papplJobDelete: PAPPL frees a job (too many completed jobs kept, the
// printer deleted) without telling the application, and removes only the
// job's document; the job's record and previews in the spool go with it.
// PAPPL frees every job also when the server stops (papplSystemDelete,
// once papplSystemRun has returned): those jobs are kept in the saved
// state, and so are their records.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include "job_record.h"

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void _papplJobCopyAttributesNoLock(
    pappl_job_t* job, pappl_client_t* client, cups_array_t* requested) {
  static const auto copy =
      Next<void (*)(pappl_job_t*, pappl_client_t*, cups_array_t*)>("_papplJobCopyAttributesNoLock");
  if (copy) copy(job, client, requested);
  if (job && client) inkband::app::AddJobRecordAttributes(job, client, requested);
}

extern "C" __attribute__((visibility("default"))) void papplSystemRun(pappl_system_t* system) {
  static const auto run = Next<void (*)(pappl_system_t*)>("papplSystemRun");
  if (run) run(system);
  inkband::app::KeepJobRecords();
}

extern "C" __attribute__((visibility("default"))) void _papplJobDelete(pappl_job_t* job) {
  static const auto remove = Next<void (*)(pappl_job_t*)>("_papplJobDelete");
  if (job) inkband::app::ForgetJobRecord(job);
  if (remove) remove(job);
}
