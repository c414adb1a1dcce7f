// Which devices a printer may have, and the output device of `file:`
// printers: one file per job in a folder the administrator chose.
//
// The policy holds wherever a device URI arrives (Create-Printer, the web
// form, the state file at start) and again each time a device is opened:
//   usb:, socket:, dnssd:, snmp:   allowed
//   file:///DIR                    only a folder at or below the server's
//                                  output directory (-o output-directory=DIR,
//                                  none by default), named by its real path
//                                  (no symbolic link on the way), never a
//                                  device node or another file, no `?query`
//   anything else                  refused
#pragma once

#include <pappl/pappl.h>

#include "app.h"

#include <string>

namespace inkband::app {

// The output directory for `file:` printers (empty: `file:` refused).
// Returns false with a reason when `dir` is not an existing folder.
bool SetOutputDirectory(const std::string& dir, std::string* reason);
const std::string& OutputDirectory();

// The policy: true when a printer may use `uri`; otherwise false and the
// reason, a sentence naming what to change.
bool DeviceUriAllowed(const char* uri, std::string* reason);

// True while the state file loads: printers whose device breaks the
// policy are then kept, disabled with the reason, instead of refused.
void SetLoadingState(bool loading);
bool LoadingState();

// The scheme the output device is registered under; `file:` URIs are
// opened through it.
inline constexpr const char* kOutputScheme = "inkband-output";
void RegisterOutputDevice();

// The job whose device the current thread opens: its id names the file.
// Set for the duration of a job by the job guard; `key` tells jobs apart
// across printers (PAPPL numbers jobs per printer).
void SetDeviceJob(long long key, int jobId, const char* jobName);
void ClearDeviceJob();

// After a job ended: its output file, written under a temporary name, is
// renamed to its final name when the job completed and removed otherwise.
// False when a completed job's file could not be kept.
bool FinishJobOutput(long long key, bool completed);
long long JobKey(pappl_job_t* job);

// The print callbacks, as the drivers set them: the application's own,
// and when it reports the job whole, the job's output file is kept under
// its final name before PAPPL marks the job completed (a client that sees
// "completed" finds the file). A file that cannot be kept fails the job.
bool CompletingPrintFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool CompletingEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool CompletingDocumentFilter(pappl_job_t* job, pappl_device_t* device, void* context);

// The file name a job's output gets: "job-ID-NAME.prn", the name reduced to
// letters, digits, '.', '-', '_' and cut to a safe length.
std::string OutputFileName(int jobId, const char* jobName);
// Temporary outputs (of jobs a stopped server left) in `dir`, removed at
// start; returns how many.
int RemoveStaleOutputs(const std::string& dir);

}  // namespace inkband::app
