// A printer's ICC output profiles (profiles.h): the page that keeps and
// removes them, the separation of a job through them, and
// printer-icc-profiles with the resource that serves their bytes.
#include "profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "conformance.h"
#include "job_record.h"

namespace inkband::app {
namespace {

constexpr const char* kResourcePath = "/inkband/profile";
constexpr const char* kIccType = "application/vnd.iccprofile";
// Shares the int with real media codes, so MediaKey, MediaLabel and CheckAgainstModes test for it
// before they treat the value as a code.
constexpr int kAllMedia = -1;

// Readers take no lock. KeepFile puts a finished file in place with rename, so an open finds
// either the old profile or the new one, and a descriptor already open reads on after a replace or
// a removal.
std::mutex folderLock;  // uploads and removals, one at a time
// Allocated once and not destroyed, so a thread still running while the process exits can use it.
// SetUpProfiles writes it before it registers the callbacks; the rest of the code only reads it,
// which is why it has no lock.
std::string& Folder() {
  static auto* folder = new std::string;
  return *folder;
}

std::string MediaKey(int media) { return media == kAllMedia ? "all" : std::to_string(media); }

// Both variable parts are made from integers, so no text sent by a client gets into the path.
// Printer 3 with kAllMedia gives inkband-profile-3-all.icc in the folder.
std::string FileOf(int printerId, int media) {
  return Folder() + "/inkband-profile-" + std::to_string(printerId) + "-" + MediaKey(media) + ".icc";
}

std::string MediaLabel(int media) {
  return media == kAllMedia ? std::string("every media")
                            : "media-type " + MediaTypeOf(media) + " (media code " + std::to_string(media) + ")";
}

// The choices of the page: every media, then each media code.
std::vector<int> MediaChoices() {
  // This list also decides which words MediaOfWord accepts, which files KeptMedia finds and which
  // ones ForgetDeletedPrinter unlinks. A file under a code that is not in it is neither shown,
  // served nor deleted with its printer.
  std::vector<int> list{kAllMedia};
  for (int code : render::MediaCodes()) list.push_back(code);
  return list;
}

// A regular file of at most kMaxProfileBytes, not followed through a
// link. False with `error` otherwise.
bool ReadProfileFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                     struct stat* info = nullptr) {
  // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps the open from hanging on a
  // FIFO, which the S_ISREG test then turns away.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *error = "not a file";
  // Turns away an oversized file before any of it is read. The loop below counts again, because
  // the file can grow after fstat.
  if (ok && st.st_size > render::kMaxProfileBytes) {
    *error = "the file is " + render::Grouped(st.st_size) + " bytes, more than an ICC output profile may be (" +
             render::Grouped(render::kMaxProfileBytes) + ")";
    ok = false;
  }
  // The caller's old content is gone from here on, even when the read fails, and a failure partway
  // leaves the part read so far. Use the bytes only when the result is true.
  bytes->clear();
  uint8_t buffer[65536];
  while (ok) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again; it is neither an error nor the end of the
    // file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else if (static_cast<int64_t>(bytes->size()) + got > render::kMaxProfileBytes) {
      *error = "the file is more than an ICC output profile may be (" + render::Grouped(render::kMaxProfileBytes) +
               " bytes)";
      ok = false;
    } else {
      bytes->insert(bytes->end(), buffer, buffer + got);
    }
  }
  if (info) *info = st;
  close(fd);
  return ok;
}

// Kept whole through a new name, readable by the server alone.
bool KeepFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  // The new name lies in the same folder, so the rename below stays on one file system and
  // replaces the old profile in one step. The name is fixed for each profile, so two writers would
  // share it: callers hold folderLock.
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // The mode given to open counts only when the file is created. A temporary file left by an
  // interrupted run keeps its own mode until this call.
  fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // write may take fewer bytes than offered. With 100000 bytes of which the first call takes
    // 65536, done becomes 65536 and the next call offers the remaining 34464.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, so a write that makes no progress cannot loop forever. The
    // message then falls back to EIO if errno is 0.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name
  // pointing at a file with missing content.
  ok = ok && fsync(fd) == 0;
  if (!ok) *error = std::strerror(errno ? errno : EIO);
  close(fd);
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  // On failure only the temporary file goes. A profile kept earlier under the final name stays as
  // it was.
  if (!ok) unlink(temp.c_str());
  return ok;
}

// lstat does not follow a symbolic link, so a link under the profile's name does not count as
// kept, in line with ReadProfileFile, which refuses to open one.
bool Kept(int printerId, int media) {
  struct stat st {};
  return lstat(FileOf(printerId, media).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A snapshot taken without the lock: a listed file may be gone by the time the caller opens it, so
// callers must cope with that.
std::vector<int> KeptMedia(int printerId) {
  std::vector<int> list;
  for (int media : MediaChoices())
    if (Kept(printerId, media)) list.push_back(media);
  return list;
}

const PrinterKind* KindOfPrinter(pappl_printer_t* printer) {
  const char* driver = papplPrinterGetDriverName(printer);
  return FindPrinterKind(driver ? driver : "");
}

// Whether the profile serves one of the printer's print modes of `media`
// (every media for kAllMedia): tried on one mode of each ink layout they
// have. False with the library's message when it fits none, or cannot be
// used at all.
bool CheckAgainstModes(const PrinterKind& kind, int media, const std::vector<uint8_t>& bytes, std::string* error) {
  // emplace keeps the first mode found for a layout and ignores later ones, so the profile is
  // tried once for each layout and not once for each mode.
  std::map<int, render::ModeInfo> byLayout;
  for (int entry = 0; entry < 4096; ++entry) {
    render::ModeInfo mode;
    // A number without a mode is skipped and does not end the scan, so gaps in the numbering do no
    // harm.
    if (!render::DescribeMode(entry, &mode)) continue;
    if (media != kAllMedia && mode.settings.media != media) continue;
    if (std::find(kind.inkSets.begin(), kind.inkSets.end(), mode.settings.inkSet) == kind.inkSets.end()) continue;
    byLayout.emplace(mode.layout, mode);
  }
  if (byLayout.empty()) {
    *error = "the printer has no print mode for " + MediaLabel(media);
    return false;
  }
  render::OutputProfile profile;
  profile.data = bytes;
  std::string first;
  for (const auto& [layout, mode] : byLayout) {
    // Fresh settings for each try, so a refused attempt leaves nothing behind for the next. They
    // are thrown away afterwards: only the verdict matters here.
    render::RenderSettings settings;
    settings.mode = mode;
    std::string why;
    render::ProfileRefusal refusal = render::ProfileRefusal::kUnusable;
    // One fitting layout is enough to keep the profile. A job in another layout may still be
    // refused it, which is why UsePrinterProfile handles a refusal again.
    if (render::UseOutputProfile(profile, &settings, &why, &refusal)) return true;
    // An unusable profile ends the search at once, while one that merely does not fit goes on to
    // the next layout. The variable starts as kUnusable, so a failure that leaves it unset also
    // stops here.
    if (refusal == render::ProfileRefusal::kUnusable) {
      *error = why;
      return false;
    }
    // When no layout takes the profile, the first reason is the one reported. With two layouts
    // both refusing, the second message is dropped.
    if (first.empty()) first = why;
  }
  *error = first + " (no print mode of " + MediaLabel(media) + " takes it)";
  return false;
}

const char* IntentWord(render::RenderingIntent intent) {
  switch (intent) {
    case render::RenderingIntent::kPerceptual:
      return "perceptual";
    case render::RenderingIntent::kRelative:
      return "relative colorimetric";
    case render::RenderingIntent::kSaturation:
      return "saturation";
    case render::RenderingIntent::kAbsolute:
      return "absolute colorimetric";
    case render::RenderingIntent::kAuto:
    default:
      return "auto";
  }
}

// A word of the page's query ("media=all"), or "".
std::string QueryWord(pappl_client_t* client, const char* name) {
  const char* query = papplClientGetOptions(client);
  if (!query) return "";
  const size_t length = std::strlen(name);
  for (const char* at = query; *at;) {
    const char* end = std::strchr(at, '&');
    if (!end) end = at + std::strlen(at);
    // The length test keeps at[length] inside the current pair, and the '=' test stops a longer
    // name from matching. For "media" in "printer=3&media=all", the first pair fails the
    // comparison and the second gives "all". The value is returned as it stands, without
    // percent-decoding.
    if (static_cast<size_t>(end - at) > length && std::strncmp(at, name, length) == 0 && at[length] == '=')
      return std::string(at + length + 1, end);
    // Steps over the '&', or onto the closing zero, which ends the loop.
    at = *end ? end + 1 : end;
  }
  return "";
}

// A media choice as the page and the resource name it: "all" or a media
// code the library has.
bool MediaOfWord(const std::string& word, int* media) {
  // The whole word must equal a key, so "07" does not stand for media code 7. On false, *media is
  // left untouched.
  for (int choice : MediaChoices())
    if (word == MediaKey(choice)) {
      *media = choice;
      return true;
    }
  return false;
}

// The file PAPPL's form reader made of an uploaded file: a field's value
// is text the client chose, so only a fresh regular file of the server's
// own in PAPPL's temporary folder is read, never a path elsewhere.
bool IsUploadedFile(const std::string& path) {
  const char* dir = papplGetTempDir();
  const std::string prefix = std::string(dir ? dir : "/tmp") + "/";
  // The file must lie directly in the folder. With the prefix "/tmp/", "/tmp/abc" passes, while
  // "/tmp/" has no name after it and "/tmp/a/b" has a further slash. "/tmp/.." gets past this test
  // but is a directory, so S_ISREG refuses it.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.find('/', prefix.size()) != std::string::npos)
    return false;
  struct stat st {};
  // A link count of 1 rules out a second hard link to some other file of the server's, and the age
  // limit of 600 seconds rules out files that have lain there longer.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
         time(nullptr) - st.st_mtime < 600;
}

// Returns the sentence the page shows, for success and failure alike. Reading and checking happen
// before folderLock is taken, so a slow check does not hold up other uploads or removals, and
// nothing in the folder changes until the profile has passed. An earlier profile for the same
// media is replaced.
std::string Upload(pappl_printer_t* printer, int media, const char* uploaded) {
  if (!uploaded || !*uploaded || !IsUploadedFile(uploaded)) return "No profile file was sent: nothing was kept.";
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadProfileFile(uploaded, &bytes, &error)) return "The file was not kept: " + CleanText(error) + ".";
  const PrinterKind* kind = KindOfPrinter(printer);
  if (!kind) return "The printer's driver is not an inkband driver: nothing was kept.";
  if (!CheckAgainstModes(*kind, media, bytes, &error))
    return "The file was not kept: " + CleanText(error) + ".";
  {
    std::lock_guard<std::mutex> lock(folderLock);
    if (!KeepFile(FileOf(papplPrinterGetID(printer), media), bytes, &error))
      return "The profile could not be kept: " + CleanText(error) + ".";
  }
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Output profile for %s kept (%s bytes).", MediaLabel(media).c_str(),
                  render::Grouped(static_cast<long long>(bytes.size())).c_str());
  return "Kept the output profile for " + MediaLabel(media) + " (" +
         render::Grouped(static_cast<long long>(bytes.size())) + " bytes).";
}

std::string Remove(pappl_printer_t* printer, int media) {
  // Keeps the removal from running in the middle of KeepFile's write and rename for the same name.
  std::lock_guard<std::mutex> lock(folderLock);
  if (unlink(FileOf(papplPrinterGetID(printer), media).c_str()) != 0)
    return "No output profile for " + MediaLabel(media) + " is kept: nothing was removed.";
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Output profile for %s removed.", MediaLabel(media).c_str());
  return "Removed the output profile for " + MediaLabel(media) + ".";
}

bool ProfilesPage(pappl_client_t* client, void* /*data*/) {
  bool result = true;
  pappl_printer_t* printer = SettingsPagePrinter(client, &result);
  // Without a printer there is no page to build, and the value SettingsPagePrinter left in result
  // becomes the callback's answer.
  if (!printer) return result;
  const http_state_t method = papplClientGetMethod(client);
  const int id = papplPrinterGetID(printer);
  std::string status;
  // A POST makes its change first and then falls through to the same page a GET gets, so the table
  // below already shows the new state with the status above it.
  if (method == HTTP_STATE_POST) {
    cups_option_t* form = nullptr;
    const int fields = papplClientGetForm(client, &form);
    int media = 0;
    // Tested before any field is acted on, so a form that fails the check can neither keep nor
    // remove a profile.
    if (!papplClientIsValidForm(client, fields, form)) {
      status = "The form is out of date or not this page's: nothing was changed.";
    } else if (const char* removed = cupsGetOption("remove", fields, form)) {
      status = MediaOfWord(removed, &media) ? Remove(printer, media) : "Unknown media: nothing was removed.";
    } else if (const char* word = cupsGetOption("media", fields, form); word && MediaOfWord(word, &media)) {
      status = Upload(printer, media, cupsGetOption("profile", fields, form));
    } else {
      status = "Unknown media: nothing was kept.";
    }
    // The field values point into the form, so it is freed only after Remove or Upload is done
    // with them. status is a string of its own and outlives it.
    cupsFreeOptions(fields, form);
  }

  papplClientHTMLPrinterHeader(client, printer, "Output Profiles", 0, nullptr, nullptr);
  papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n");
  if (!status.empty()) {
    papplClientHTMLPuts(client, "<div class=\"banner\" id=\"profiles-status\">");
    // The status can carry text from the library's messages, so it is escaped and not printed as
    // markup.
    papplClientHTMLEscape(client, status.c_str(), 0);
    papplClientHTMLPuts(client, "</div>\n");
  }
  papplClientHTMLPrintf(
      client,
      "<p>An ICC output profile of the printer (CMYK for its four-ink modes, CMY for three inks, grey for black "
      "alone, at most %s bytes) separates the jobs of its media through it, with the job's "
      "print-rendering-intent. A media's own profile comes first, then the one for every media; one that does "
      "not fit the job's print mode is passed over.</p>\n",
      render::Grouped(render::kMaxProfileBytes).c_str());
  char action[256];
  std::snprintf(action, sizeof action, "%s?printer=%d", kProfilesPagePath, id);
  const std::vector<int> kept = KeptMedia(id);
  if (kept.empty()) {
    papplClientHTMLPuts(client, "<p id=\"no-profiles\">No output profile is kept.</p>\n");
  } else {
    // One form serves the whole table: a browser sends only the pressed button's name and value,
    // so "remove" arrives with that row's media key.
    papplClientHTMLStartForm(client, action, false);
    papplClientHTMLPuts(client, "<table class=\"list\" id=\"profiles\"><thead><tr><th>Media</th><th>Size</th>"
                                "<th></th></tr></thead><tbody>\n");
    for (int media : kept) {
      struct stat st {};
      // st is zeroed first, so a file removed since KeptMedia looked shows as 0 bytes.
      lstat(FileOf(id, media).c_str(), &st);
      papplClientHTMLPrintf(client, "<tr data-media=\"%s\"><td><a href=\"%s?printer=%d&amp;media=%s\">",
                            MediaKey(media).c_str(), kResourcePath, id, MediaKey(media).c_str());
      papplClientHTMLEscape(client, MediaLabel(media).c_str(), 0);
      papplClientHTMLPrintf(client,
                            "</a></td><td>%s bytes</td><td><button type=\"submit\" name=\"remove\" value=\"%s\" "
                            "id=\"remove-%s\">Remove</button></td></tr>\n",
                            render::Grouped(static_cast<long long>(st.st_size)).c_str(), MediaKey(media).c_str(),
                            MediaKey(media).c_str());
    }
    papplClientHTMLPuts(client, "</tbody></table></form>\n");
  }
  // The last argument asks for a multipart form, which a file upload needs; the removal form above
  // sends plain fields and passes false.
  papplClientHTMLStartForm(client, action, true);
  papplClientHTMLPuts(client, "<p>Media: <select name=\"media\" id=\"profile-media\">");
  for (int media : MediaChoices()) {
    papplClientHTMLPrintf(client, "<option value=\"%s\">", MediaKey(media).c_str());
    papplClientHTMLEscape(client, MediaLabel(media).c_str(), 0);
    papplClientHTMLPuts(client, "</option>");
  }
  papplClientHTMLPuts(client,
                      "</select> Profile: <input type=\"file\" name=\"profile\" id=\"profile-file\" "
                      "accept=\".icc,.icm,application/vnd.iccprofile\"> <input type=\"submit\" id=\"keep-profile\" "
                      "value=\"Keep Profile\"></p></form>\n</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

// A kept profile's bytes: open to those who may read the printer's
// attributes, as printer-icc-profiles is.
bool ProfileResource(pappl_client_t* client, void* /*data*/) {
  pappl_printer_t* printer = QueryPrinter(client);
  if (!printer) return true;
  if (papplClientGetMethod(client) != HTTP_STATE_GET)
    return papplClientRespond(client, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, nullptr, 0, 0);
  int media = 0;
  std::vector<uint8_t> bytes;
  std::string error;
  // An unknown media word and a file that cannot be read both give 404. The file is read whole
  // before the header goes out, so the length sent is that of the bytes in hand and a read error
  // can still change the status.
  if (!MediaOfWord(QueryWord(client, "media"), &media) ||
      !ReadProfileFile(FileOf(papplPrinterGetID(printer), media), &bytes, &error))
    return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, kIccType, 0, bytes.size())) return false;
  http_t* http = papplClientGetHTTP(client);
  // The status line has already been sent, so a failed write can only be told to PAPPL through the
  // return value.
  if (httpWrite2(http, reinterpret_cast<const char*>(bytes.data()), bytes.size()) < 0) return false;
  httpFlushWrite(http);
  return true;
}

// A host name as a URI may carry it: letters, digits, dots and hyphens.
bool PlainHostName(const char* host) {
  if (!host || !*host || std::strlen(host) > 253) return false;
  // The cast matters: isalnum is undefined for a negative char. An IPv6 address is refused for its
  // colons, and AddProfileAttributes then uses the system's host name.
  for (const char* p = host; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-') return false;
  return true;
}

// A deleted printer's profiles go with it.
void ForgetDeletedPrinter(pappl_system_t* /*system*/, pappl_printer_t* printer, pappl_job_t* /*job*/,
                          pappl_event_t event, void* /*data*/) {
  // The callback may be called for other events as well, and event is a set of bits, so the
  // deletion bit is tested with a mask.
  if (!(event & PAPPL_EVENT_PRINTER_DELETED) || !printer) return;
  std::lock_guard<std::mutex> lock(folderLock);
  const int id = papplPrinterGetID(printer);
  // Unlinks each possible name without looking first; for a media without a profile the call
  // simply fails, and that is ignored.
  for (int media : MediaChoices()) unlink(FileOf(id, media).c_str());
}

}  // namespace

void SetUpProfiles(pappl_system_t* system, const std::string& spoolDir) {
  // The folder must be set before the callbacks are registered, since each of them builds its
  // paths from it.
  Folder() = spoolDir;
  papplSystemAddResourceCallback(system, kProfilesPagePath, "text/html", ProfilesPage, nullptr);
  papplSystemAddResourceCallback(system, kResourcePath, kIccType, ProfileResource, nullptr);
  // PAPPL holds one event callback for a system, so setting another one later would replace this
  // one and deleted printers would leave their profiles behind.
  papplSystemSetEventCallback(system, ForgetDeletedPrinter, nullptr);
}

std::string UsePrinterProfile(pappl_job_t* job, render::RenderingIntent intent, JobSettings* settings) {
  const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
  const int entry = settings->render.mode.entry;
  // The order is the rule of precedence. For a mode of media code 5 on printer 3,
  // inkband-profile-3-5.icc is tried first and inkband-profile-3-all.icc only if that one is
  // absent, unreadable or refused.
  for (int media : {settings->render.mode.settings.media, kAllMedia}) {
    // A profile that was never kept is passed over in silence; the warnings below are for files
    // that exist but cannot serve the job.
    if (!Kept(printerId, media)) continue;
    render::OutputProfile profile;
    std::string error;
    if (!ReadProfileFile(FileOf(printerId, media), &profile.data, &error)) {
      papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The output profile for %s cannot be read (%s): passed over.",
                  MediaLabel(media).c_str(), CleanText(error).c_str());
      continue;
    }
    profile.intent = intent;
    render::ProfileRefusal refusal = render::ProfileRefusal::kUnusable;
    // Works on the job's own settings, unlike the trial in CheckAgainstModes. After a refusal the
    // loop, or the caller, goes on with the same settings, so this relies on a refused profile
    // leaving them fit for use.
    if (!render::UseOutputProfile(profile, &settings->render, &error, &refusal)) {
      papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The output profile for %s %s mode %d: %s; passed over.",
                  MediaLabel(media).c_str(),
                  refusal == render::ProfileRefusal::kDoesNotFit ? "does not fit" : "cannot be used in", entry,
                  CleanText(error).c_str());
      continue;
    }
    const std::string note = std::string("separated through the printer's output profile for ") +
                             MediaLabel(media) + ", rendering intent " + IntentWord(intent);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Mode %d %s.", entry, note.c_str());
    return note;
  }
  return "";
}

void AddProfileAttributes(pappl_client_t* client) {
  if (papplClientGetOperation(client) != IPP_OP_GET_PRINTER_ATTRIBUTES) return;
  pappl_printer_t* printer = papplClientGetPrinter(client);
  ipp_t* response = papplClientGetResponse(client);
  if (!printer || !response || ippGetStatusCode(response) != IPP_STATUS_OK) return;
  // ippCreateRequestedArray gives null when the request is for all attributes, so null means go on
  // and not stop.
  if (cups_array_t* requested = ippCreateRequestedArray(papplClientGetRequest(client))) {
    const bool asked = cupsArrayFind(requested, const_cast<char*>("printer-icc-profiles")) != nullptr;
    cupsArrayDelete(requested);
    if (!asked) return;
  }
  const int id = papplPrinterGetID(printer);
  const std::vector<int> kept = KeptMedia(id);
  if (kept.empty()) return;  // no profile: the attribute is absent (IPP has no empty 1setOf)
  // Added to the printer group PAPPL ended the response with.
  ipp_tag_t last = IPP_TAG_ZERO;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
    last = ippGetGroupTag(a);
  // New attributes go at the end of the message. If the last group were not the printer's, the
  // addition would open a second printer group after it.
  if (last != IPP_TAG_PRINTER) return;
  char host[256];
  const char* asked = papplClientGetHostName(client);
  // The host name the client used is preferred, as it is one the client can reach. It comes from
  // the request, so it goes into the URI only when it is plain.
  if (PlainHostName(asked))
    std::snprintf(host, sizeof host, "%s", asked);
  else
    papplSystemGetHostName(papplClientGetSystem(client), host, sizeof host);
  // The URI follows the client's own connection: a client on TLS gets https links.
  const char* scheme = httpIsEncrypted(papplClientGetHTTP(client)) ? "https" : "http";
  ipp_attribute_t* attr = nullptr;
  for (int media : kept) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, scheme, nullptr, host, papplClientGetHostPort(client),
                     "%s?printer=%d&media=%s", kResourcePath, id, MediaKey(media).c_str());
    const std::string name = "Output profile for " + MediaLabel(media);
    ipp_t* col = ippNew();
    // Members of a collection belong to no group of their own, hence IPP_TAG_ZERO.
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_NAME, "profile-name", nullptr, name.c_str());
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_URI, "profile-url", nullptr, uri);
    // The first profile creates the attribute, and later ones are set at index ippGetCount, one
    // past the last value, which appends. With two kept, the second goes in at index 1.
    // ippSetCollection may move the attribute as it grows, so it takes the pointer's address.
    if (!attr)
      attr = ippAddCollection(response, IPP_TAG_PRINTER, "printer-icc-profiles", col);
    else
      ippSetCollection(response, &attr, ippGetCount(attr), col);
    // The response holds its own reference to the collection, so this gives up only the one from
    // ippNew; without it each profile listed would leak a collection.
    ippDelete(col);
  }
}

}  // namespace inkband::app
