// What a job printed, read back from the very stream the printer received:
// each plane's ink per page and for the job (the stream reader's ink
// counter), and a small preview of the first pages through the forward
// model (the tool's preview). Kept in the spool beside the job's own files
// and removed when PAPPL removes the job; shown on the job's web page,
// served at the job's URL and answered as job attributes.
//
//   SPOOL/pPPPPPjJJJJJJJJJ-inkband-record       the figures (text)
//   SPOOL/pPPPPPjJJJJJJJJJ-inkband-preview-N.png page N's preview
//
// Web pages (system resources, the printer and job by number):
//   /inkband/jobs?printer=P             the printer's jobs, linked to their pages
//   /inkband/job?printer=P&job=J        a job: state, reason, ink use, previews
//   /inkband/preview?printer=P&job=J&page=N   page N's preview (PNG)
//   /inkband/supplies?printer=P         estimated ink levels, cartridge changes
#pragma once

#include <cups/array.h>
#include <inkband/render.h>
#include <pappl/pappl.h>

#include <cstdint>
#include <string>

namespace inkband::app {

// Previews are drawn of the first kPreviewPages pages, each pixel the mean
// light of kPreviewScale x kPreviewScale page pixels (37.5 dpi: an A4 page
// is 310 x 439 pixels). Ink figures are kept for every page up to
// kRecordedPages; the job's figures count every page.
inline constexpr int kPreviewPages = 8;
inline constexpr int kPreviewScale = 16;
inline constexpr int kRecordedPages = 100;
// A page whose preview would be taller than this (a banner of a raw
// stream) gets none.
inline constexpr int64_t kMaxPreviewLines = 4096;

// The stream a job sent, once it was sent whole.
struct JobStream {
  const char* path = nullptr;              // the spooled stream as the device received it
  const render::ModeInfo* mode = nullptr;  // the print mode it was made in; null: read from
                                           // the stream (where the tool is built)
  int width = 0;                           // page pixels; 0: the media's at 600 dpi
  int64_t lines = 0;
  int copies = 1;                          // the printer received the stream this many times
  int mediaWidth = 0, mediaLength = 0;     // hundredths of a millimetre (media-col)
};

// Counts the stream's ink, draws its previews and keeps both with the job;
// adds the ink to the printer's supply estimates. Never fails the job: a
// stream that cannot be read back is logged and the job keeps no figures.
void RecordJob(pappl_job_t* job, const JobStream& stream);

// The web pages, the spool folder and the supply estimates (from the
// system callback, before the state is loaded).
void SetUpJobView(pappl_system_t* system, const std::string& spoolDir);

// Job attributes from the record, added to a response PAPPL is building
// for the job when `requested` (as PAPPL passes it; null for "all") names
// them: inkband-ink-use (one text value per ink, the job's figures, every
// copy) and inkband-ink-use-pages (one per page of the first
// kRecordedPages).
void AddJobRecordAttributes(pappl_job_t* job, pappl_client_t* client, cups_array_t* requested);
// PAPPL is about to free the job: its record and previews go, unless the
// server is stopping (KeepJobRecords was called): the job stays in the
// saved state, and its record with it.
void ForgetJobRecord(pappl_job_t* job);
void KeepJobRecords();

// The spool folder as SetUpJobView was given it.
const std::string& JobViewSpool();

// A number in the query of a page's URL ("printer=1&job=5"): false when
// it is missing or not a whole number from 0 to 2^31 - 1 (PAPPL numbers
// printers from 0).
bool QueryNumber(pappl_client_t* client, const char* name, int* value);
// The links of the printer's pages ("Printed Jobs", "Ink Estimates") on its
// home page, added once per printer.
void AddJobViewLinks(pappl_printer_t* printer);
// The printer a page's `printer=ID` names, or null (the client has been
// answered "not found").
pappl_printer_t* QueryPrinter(pappl_client_t* client);
// The printer of a page anyone may read (GET) and an administrator may
// change (POST): null where the client has been answered (no such printer,
// another method, a change not authorised), with what the page's callback
// returns in `*result`.
pappl_printer_t* SettingsPagePrinter(pappl_client_t* client, bool* result);

}  // namespace inkband::app
