// A printer's ICC output profiles: uploaded by an administrator on the
// printer's "Output Profiles" page, one for a media code or one for every
// media, each checked against the printer's print modes before it is
// kept. A job whose mode's media has a profile separates through it (the
// media's own first, then the one for every media) with the job's
// print-rendering-intent; a profile that does not fit the job's mode is
// passed over with a log line. printer-icc-profiles lists what is kept,
// each profile's bytes served at its profile-url.
//
// The profiles are kept in the spool folder as
// SPOOL/inkband-profile-PRINTER-MEDIA.icc (MEDIA a media code or "all"),
// mode 0600, names the application makes; a restart keeps them, a deleted
// printer's go with it.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "job_options.h"

namespace inkband::app {

// The page, the profiles' resource and the folder (SetUpJobView calls it).
void SetUpProfiles(pappl_system_t* system, const std::string& spoolDir);

// The page's path ("?printer=ID" names the printer).
inline constexpr const char* kProfilesPagePath = "/inkband/profiles";

// Sets the separation of `settings` (chosen for the job's mode) through the
// printer's profile for the mode's media, if one is kept and fits. Returns
// the note the job states ("separated through ..."), or "" when no profile
// was used; what was passed over is logged on the job.
std::string UsePrinterProfile(pappl_job_t* job, render::RenderingIntent intent, JobSettings* settings);

// printer-icc-profiles added to a successful Get-Printer-Attributes
// response that asked for it (or for all), when the printer keeps a
// profile (pappl_guards.cpp calls it after PAPPL answered).
void AddProfileAttributes(pappl_client_t* client);

}  // namespace inkband::app
