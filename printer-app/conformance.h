// What IPP Everywhere clients read before they print, beyond the drivers'
// print settings: the attributes the conformance suites require, each once
// and with values that mean something for a one-sided, one-way inkjet, the
// printer's answer to Identify-Printer, its inks as supplies, and the test
// page. Also the one place that mends what PAPPL 1.3.1 itself gets wrong
// in its responses.
#pragma once

#include <pappl/pappl.h>

#include <ctime>

#include <string>
#include <string_view>
#include <vector>

#include "job_options.h"

namespace inkband::app {

// Called by DriverCallback once the print settings are described: the
// orientation default, identify actions, supplies, the test page and the
// attributes PAPPL does not make itself.
void DescribeConformance(const PrinterKind& kind, pappl_pr_driver_data_t* data, ipp_t* attrs);

// Called by the system callback before the system runs: the sample page's
// document filter (filters added later are ignored by PAPPL).
void SetUpConformance(pappl_system_t* system);

// The orientation a document job is laid out in. A job that sends
// orientation-requested gets it; one that does not gets the printer's
// default, except the advertised default portrait, which leaves a document
// in its own orientation, turned to suit the paper (IPP clients need a
// real default, while pages and pictures keep the orientation they have
// when the client did not ask for one).
ipp_orient_t RequestedOrientation(pappl_job_t* job, ipp_orient_t fromOptions);

// How a document job's pictures and PDF pages reach sRGB: the job's
// print-rendering-intent, else the printer's default.
render::RenderingIntent JobRenderingIntent(pappl_job_t* job, const pappl_pr_options_t& options);

// Mends an IPP message PAPPL is about to send (see pappl_guards.cpp):
// an attribute repeated in one group is kept once, the URI security and
// authentication lists get one value per printer-uri-supported URI, a
// held job gets its state reason, and the claim of a certification the
// printer has not got goes.
void MendResponse(ipp_t* message);
// When the server started (noted first by the system's creation).
time_t ServerStartTime();

// ---------------------------------------------------------------------------
// Identify-Printer. The printer has no light, display or sound: the
// nearest it has is "display", the request shown on the printer's web page
// and written to the log.
// ---------------------------------------------------------------------------

void IdentifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t actions,
                     const char* message);
// A client's text as it may be logged and shown: control bytes dropped,
// at most `limit` bytes, never cut inside a UTF-8 sequence.
std::string CleanClientText(std::string_view text, size_t limit);

// ---------------------------------------------------------------------------
// The test page: the tool's embedded sample page, printed in the printer's
// print settings like any document. The web interface's "Print Test Page"
// and `inkband-printer-app testpage -d PRINTER` submit a small document of
// its own type; its filter renders the sample page.
// ---------------------------------------------------------------------------

inline constexpr const char* kSamplePageFormat = "application/vnd.inkband-sample-page";
// The whole document of a test page job.
inline constexpr std::string_view kSamplePageMarker = "%inkband-sample-page\n";

// PAPPL's test-page callback: writes the test page document into the
// spool and returns its name in `buffer`.
const char* WriteTestPage(pappl_printer_t* printer, char* buffer, size_t size);
// The `testpage` sub-command of papplMainloop.
inline constexpr const char* kTestPageCommand = "testpage";
int TestPageCommand(const char* baseName, int numOptions, cups_option_t* options, int numFiles,
                    char** files, void* data);
// Recognises the test page document by its content (the MIME callback).
const char* DetectSamplePage(const unsigned char* header, size_t size);
// Renders the sample page into the printer's stream.
bool SamplePageFilter(pappl_job_t* job, pappl_device_t* device, void* context);

// The print mode and render settings of a job from its options and the
// printer's defaults, or false with the job refused (print.cpp).
bool SettingsOfJob(pappl_job_t* job, pappl_pr_options_t* options, JobSettings* settings);

// The command line as papplMainloop should read it. PAPPL 1.3.1's
// `submit` drops its -n COPIES option (no copies reach the job), while -o
// copies=N works: -n N becomes -o copies=N. The strings live as long as
// the program; the last element is the terminating null, not counted in
// argc.
std::vector<char*> MainloopArguments(int argc, char* argv[]);

// Labels for the web pages: paper names as PWG's media names give them
// ("ISO B5", not PAPPL's "B5 Envelope"), as strings for the web pages and
// by their key ("media.iso_b5_176x250mm"; null for other keys).
std::string ConformanceWebStrings();
const char* PaperLabel(std::string_view key);

}  // namespace inkband::app
