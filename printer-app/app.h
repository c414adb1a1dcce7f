// The inkband Printer Application: an IPP Everywhere server around the
// render library and the output module, on PAPPL.
//
//   app_main.cpp   main(): papplMainloop with its sub-commands
//   system.cpp     the system: options, listeners, state, filters, shutdown
//   driver.cpp     the drivers, one per printer kind, and their attributes
//   job_options.*  job attributes -> print mode and render settings
//   print.cpp      raster callbacks, document filters, raw stream jobs
//   device_policy.* which devices a printer may have; the output device
//   access.cpp     who may administer, and who may change a job
//   profiles.*     the printers' ICC output profiles, printer-icc-profiles
//   pappl_guards.cpp  the guards of PAPPL 1.3.1's faults (in the executable)
#pragma once

#include <pappl/pappl.h>

#include <shared_mutex>
#include <string>

namespace inkband::app {

// The printer's own stream: what the module writes and the printer reads.
inline constexpr const char* kStreamFormat = "application/vnd.inkband-stream";
inline constexpr const char* kAppName = "inkband-printer-app";

// The drivers papplMainloop offers and their callbacks.
int DriverCount();
pappl_pr_driver_t* Drivers();
bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* context);
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                            void* context);

// The system callback of papplMainloop (the `server` sub-command).
pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* context);
void UsageCallback(void* context);
// The `devices` sub-command: the devices on standard output, what could not
// be searched on standard error.
inline constexpr const char* kAvahiSocket = "/run/avahi-daemon/socket";
int ShowDevices();
extern const char* const kFooterHtml;

// Print callbacks, set on every printer by DriverCallback.
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                     unsigned page);
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                     unsigned y, const unsigned char* line);
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                   unsigned page);
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool PrintRawStream(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
// PNG, JPEG and PDF to the printer's stream through the render library.
bool DocumentFilter(pappl_job_t* job, pappl_device_t* device, void* context);
// Records the page header libcups just read from a client's raster.
void NoteClientRasterHeader(const cups_page_header2_t& header);
// Whether a document starts as the printer's stream does (its setup
// command).
bool StartsAsStream(const unsigned char* header, size_t size);
// The MIME callback: the formats of the printer that PAPPL 1.3.1 does not
// recognise by their first bytes itself (the printer's stream, the test
// page, a JPEG without a JFIF or Exif segment).
const char* DetectFormat(const unsigned char* header, size_t size, void* context);
// Every format the printer prints, by its first bytes (PDF, JPEG, PNG, PWG
// and Apple raster, and DetectFormat's); null for anything else.
const char* SniffDocumentFormat(const unsigned char* header, size_t size);

// What the server was started with, for the guards and access checks.
struct AccessSettings {
  std::string listenHost;  // "" for every address ("*")
  bool authService = false;
  std::string adminGroup;
};
const AccessSettings& Access();

// The printer's state is saved by a thread of its own (see system.cpp);
// at shutdown the last changes are written before the system is freed.
void FinishStateSaving(pappl_system_t* system);
// Held shared by every thread in PAPPL's document copying (which may hold
// a printer's lock and then ask for the system's) and exclusively by the
// state saver, which takes them the other way round.
std::shared_timed_mutex& StateGate();

// Job operations and printer creation checked before PAPPL handles them:
// false when the request was answered with a refusal (access.cpp).
bool CheckSystemRequest(pappl_client_t* client);
bool CheckPrinterRequest(pappl_client_t* client);
bool CheckJobRequest(pappl_client_t* client);
// A connection through the server's domain socket (mode 0600: root and
// the server's own user).
bool FromDomainSocket(pappl_client_t* client);

}  // namespace inkband::app
