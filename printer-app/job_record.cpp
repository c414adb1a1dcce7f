// A job's record: its stream read back once it was sent (ink use per page
// and for the job, the first pages' previews), kept in the spool, and the
// web pages and job attributes that show it.
#include "job_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "app.h"
#include "ink_use.h"
#include "job_options.h"
#include "line_values.h"
#include "packed_pixels.h"
#include "preview_image.h"
#include "stream_reader.h"
#include "stream_scan.h"
#include "profiles.h"
#include "supplies.h"
#if INKBAND_APP_STREAM_MODES
#include "mode_inference.h"
#include "stream_facts.h"
#endif

namespace inkband::app {
namespace {

namespace rd = inkband_reader;

constexpr const char* kJobsPath = "/inkband/jobs";
constexpr const char* kJobPath = "/inkband/job";
constexpr const char* kPreviewPath = "/inkband/preview";
constexpr const char* kSuppliesPath = "/inkband/supplies";
// Begins with "inkband-", as the preview names do. SweepRecords tells these files from the
// server's own by that beginning, so both kinds of name must keep it.
constexpr const char* kRecordSuffix = "inkband-record";
// Indexed by the numeric value of rd::Ink, as is kInkWords, so the order of both arrays must
// follow that enum.
constexpr const char* kInkLetters[] = {"C", "M", "Y", "K", "C2", "M2", "Y2"};
constexpr const char* kInkWords[] = {"Cyan", "Magenta", "Yellow", "Black", "Cyan 2", "Magenta 2", "Yellow 2"};

// Empty until SetUpJobView fills it. The string is allocated once and not freed, so it stays
// usable while other static objects are destroyed at exit.
std::string& Spool() {
  static auto* spool = new std::string;
  return *spool;
}

// The spool files of a job, named as PAPPL names its own ("pPPPPPjJJJJJJJJJ-")
// so that the server's clean-up of interrupted jobs takes them too.
std::string JobFile(int printer, int job, const std::string& suffix) {
  // Printer 1 and job 12 give "/p00001j000000012-". The leading slash joins the name to the spool
  // directory, which is held without one.
  char name[64];
  std::snprintf(name, sizeof name, "/p%05dj%09d-", printer, job);
  return Spool() + name + suffix;
}
std::string PreviewFile(int printer, int job, int page) {
  return JobFile(printer, job, "inkband-preview-" + std::to_string(page) + ".png");
}

// The printer takes the upper 32 bits and the job the lower 32: printer 2, job 5 gives 2 *
// 4294967296 + 5 = 8589934597. The cast to unsigned keeps a negative job number from spreading its
// sign bits over the printer's half.
long long KeyOf(int printer, int job) { return static_cast<long long>(printer) << 32 | static_cast<unsigned>(job); }

// What a job's stream held.
struct JobRecord {
  int mode = 0;        // print mode entry
  int copies = 1;
  int width = 0;       // page pixels the shares and previews are of
  int64_t lines = 0;
  int pages = 0;       // pages of one copy of the stream
  // RecordJob raises this only once a page's PNG is in the spool, so files numbered 1 to this
  // value were written without a gap.
  int previews = 0;    // previews drawn (the first pages)
  int scale = kPreviewScale;
  std::string note;    // why pages have no preview, if they have none
  rd::InkUse job;      // every page of one copy
  std::vector<rd::InkUse> pageInk;  // the first kRecordedPages pages
};

// --- The record's file --------------------------------------------------------

void WriteInk(std::ostream& out, const char* what, const rd::InkUse& use) {
  out << what << " " << use.area << " " << use.inkCount;
  for (int i = 0; i < use.inkCount; ++i) {
    const rd::InkPlaneUse& u = use.inks[static_cast<size_t>(i)];
    out << " " << static_cast<int>(u.ink) << " " << u.levels;
    for (int l = 1; l < u.levels; ++l) out << " " << u.dots[static_cast<size_t>(l)];
  }
  out << "\n";
}

// Reads what WriteInk put after the label, which Parse has already taken off. On false the target
// may be half filled, so the caller has to drop it.
bool ReadInk(std::istream& in, rd::InkUse* use) {
  // The ink count is checked before it is used to index the array of inks.
  if (!(in >> use->area >> use->inkCount) || use->area < 0 || use->inkCount < 0 ||
      use->inkCount > rd::kMaxInks)
    return false;
  for (int i = 0; i < use->inkCount; ++i) {
    rd::InkPlaneUse& u = use->inks[static_cast<size_t>(i)];
    int ink = 0;
    // At least two levels, because the full-dot figures divide by levels - 1. The upper bound is
    // checked before the loop below indexes the dots.
    if (!(in >> ink >> u.levels) || ink < 0 || ink > 3 || u.levels < 2 || u.levels > rd::kMaxInkLevels)
      return false;
    u.ink = static_cast<rd::Ink>(ink);
    for (int l = 1; l < u.levels; ++l)
      if (!(in >> u.dots[static_cast<size_t>(l)]) || u.dots[static_cast<size_t>(l)] < 0) return false;
  }
  return true;
}

// Each line begins with its key, so Parse does not depend on their order. The note is free text
// that runs to the end of its line, so it must not hold a line break.
std::string Serialise(const JobRecord& r) {
  std::ostringstream out;
  out << "inkband-job-record 1\nmode " << r.mode << "\ncopies " << r.copies << "\nsize " << r.width
      << " " << r.lines << "\npages " << r.pages << "\npreviews " << r.previews << " " << r.scale
      << "\nnote " << r.note << "\n";
  WriteInk(out, "job", r.job);
  for (const rd::InkUse& page : r.pageInk) WriteInk(out, "page", page);
  return out.str();
}

// Rebuilds a record from the text of Serialise, or gives null when a known line does not read
// properly. A key it does not know is skipped, and a key that is absent leaves the member's
// default.
std::shared_ptr<JobRecord> Parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The first line names the format and its version and must match in full. A change that old
  // readers would misread needs another number here and in Serialise.
  if (!std::getline(in, line) || line != "inkband-job-record 1") return nullptr;
  auto r = std::make_shared<JobRecord>();
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    bool ok = true;
    if (key == "mode") ok = static_cast<bool>(words >> r->mode);
    else if (key == "copies") ok = static_cast<bool>(words >> r->copies);
    else if (key == "size") ok = static_cast<bool>(words >> r->width >> r->lines);
    else if (key == "pages") ok = static_cast<bool>(words >> r->pages);
    else if (key == "previews") ok = static_cast<bool>(words >> r->previews >> r->scale);
    else if (key == "note") r->note = line.size() > 5 ? line.substr(5) : "";
    else if (key == "job") ok = ReadInk(words, &r->job);
    else if (key == "page") {
      rd::InkUse page;
      // The size is tested before the page is added, so a file with more than kRecordedPages page
      // lines is rejected as a whole, not cut short.
      ok = ReadInk(words, &page) && r->pageInk.size() < kRecordedPages;
      r->pageInk.push_back(page);
    }
    if (!ok) return nullptr;
  }
  // The web pages rely on these ranges: the preview count bounds the loop that links the images,
  // the scale is a divisor, and copies multiplies the figures.
  if (r->previews < 0 || r->previews > kPreviewPages || r->scale < 1 || r->copies < 1) return nullptr;
  return r;
}

// A file of the server's alone, written whole through a new name.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  // The data goes to a second name in the same directory, and the rename then puts it in place in
  // one step. A reader finds the old file or the whole new one, not a part.
  const std::string temp = path + ".new";
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, and 0600 leaves the file to the
  // server's own user.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // One write has to take all the bytes. A short count is treated as a failure, and the partial
  // file is removed below.
  const bool ok = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

// Fills data with the whole file, or returns false. After a failure data may hold a partly filled
// buffer and is not to be used.
bool ReadFile(const std::string& path, std::string* data, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // The size is checked before the buffer is made, so the limit also bounds the memory used.
  // Directories, devices and pipes are refused, as their size says nothing about what can be read.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit;
  if (ok) {
    data->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < data->size()) {
      const ssize_t n = read(fd, data->data() + done, data->size() - done);
      // A signal that interrupts the read is not an error; the same piece is asked for again.
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the size fstat gave. That fails, since the rest of the
      // buffer would otherwise pass as data.
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// --- Records in memory ----------------------------------------------------------

std::mutex recordsLock;
// Hold recordsLock for each use of the map. The records themselves are const and shared, so a page
// that has taken one can go on reading it without the lock, even after ForgetJobRecord has erased
// the entry.
std::map<long long, std::shared_ptr<const JobRecord>>& Records() {
  static auto* records = new std::map<long long, std::shared_ptr<const JobRecord>>;
  return *records;
}

// The record of a job, from memory or (after a restart) from its file.
std::shared_ptr<const JobRecord> RecordOf(int printer, int job) {
  const long long key = KeyOf(printer, job);
  {
    // The lock covers only the lookup and is released before the file is read, so a slow disk does
    // not hold up other threads.
    std::lock_guard<std::mutex> lock(recordsLock);
    auto it = Records().find(key);
    if (it != Records().end()) return it->second;
  }
  std::string text;
  // The limit is 1 MiB. A missing or unreadable record is not remembered, so the next call tries
  // the file again.
  if (!ReadFile(JobFile(printer, job, kRecordSuffix), &text, 1 << 20)) return nullptr;
  std::shared_ptr<const JobRecord> record = Parse(text);
  if (!record) return nullptr;
  std::lock_guard<std::mutex> lock(recordsLock);
  // Another thread may have stored a record for the job while this one read the file. emplace then
  // leaves that entry alone and it is returned, so a record just made by RecordJob is not replaced
  // by one from the disk.
  return Records().emplace(key, record).first->second;
}

// --- Reading the stream back --------------------------------------------------------

// Reads the stream once: each page's ink, and the first pages' previews
// as the page is read. False with the reason when the stream cannot be
// read back (it was checked as it was made, so that is a fault).
bool ReadBack(const JobStream& stream, JobRecord* record, std::vector<tool::Image>* previews,
              std::string* error) {
  // RecordJob has settled the mode and the record's width and lines before this call. Pages are
  // added to the record as they are met, so after false it holds only part of the job and must be
  // dropped.
  const render::ModeInfo& mode = *stream.mode;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(stream.path, "rbe"), &std::fclose);
  if (!file) {
    *error = std::string("cannot read the stream back: ") + std::strerror(errno);
    return false;
  }
  rd::PlaneFormat planes[render::kMaxOutputPlanes];
  for (int p = 0; p < mode.outputPlaneCount; ++p) planes[p] = {mode.output[p].levels, mode.output[p].bitsPerPixel};
  rd::EventScanner scanner(file.get());
  rd::BandReplay replay(mode.layout);
  rd::InkCounter counter(mode.layout, planes);
  tool::LineValues line(mode, record->width);
  // Every page is measured against this same area, so a share is of the whole page even where the
  // stream leaves parts of it blank.
  const int64_t area = static_cast<int64_t>(record->width) * record->lines;
  // The division rounds up: at a scale of 8, 7017 lines would need (7017 + 7) / 8 = 878 preview
  // lines. A page over the limit still has its ink counted; only the image is left out, and
  // JobPage shows the note.
  const bool drawable = (record->lines + kPreviewScale - 1) / kPreviewScale <= kMaxPreviewLines;
  if (!drawable) record->note = "the page is too long for a preview";
  std::unique_ptr<tool::PreviewImage> preview;
  // Closes the page being read: its ink joins the job's total and, for the first kRecordedPages
  // pages, is kept by itself as well. Past the last page with a preview the pointer is null, so no
  // image is added. It runs when the next page starts and once more after the last event.
  auto endPage = [&] {
    const rd::InkUse use = counter.Take(area);
    record->job.Add(use);
    if (record->pageInk.size() < kRecordedPages) record->pageInk.push_back(use);
    if (preview) previews->push_back(preview->Finish());
    preview.reset();
  };
  rd::Event event;
  bool inPage = false;
  while (scanner.Next(&event)) {
    // This has to come before Take: the event is moved into the replay there, and the page before
    // must be closed before a band of the new one is counted.
    if (replay.StartsPage(event)) {
      if (inPage) endPage();
      inPage = true;
      ++record->pages;
      // The page count has already been raised, so the first page is 1 and page kPreviewPages is
      // the last one drawn.
      if (drawable && record->pages <= kPreviewPages)
        preview = std::make_unique<tool::PreviewImage>(mode, record->width, record->lines, kPreviewScale);
    }
    rd::ReplayStep step;
    if (!replay.Take(std::move(event), &step)) {
      *error = std::string("the stream read back is malformed: ") + rd::ErrorName(replay.error().reason);
      return false;
    }
    if (step == rd::ReplayStep::kBand) {
      // Ink is counted for every page, while the rows below are loaded only when the page has a
      // preview.
      counter.AddBand(replay);
      if (preview) {
        const int lpb = replay.linesPerBand();
        for (int row = 0; row < lpb; ++row) {
          const int64_t y = replay.band() * lpb + row;
          // The last band can reach past the end of the page; its rows from there on are not
          // drawn.
          if (y >= record->lines) break;
          // Load has to come before Row, which hands out the planes of the row just loaded.
          // Entries past the mode's plane count stay null.
          const int extent = line.Load(replay, row);
          const uint8_t* values[render::kMaxOutputPlanes] = {};
          for (int p = 0; p < mode.outputPlaneCount; ++p) values[p] = line.Row(p);
          preview->AddLine(y, values, extent);
        }
      }
    } else if (step == rd::ReplayStep::kMark && preview) {
      // The mark's position is held in bands, and the preview takes it in page lines.
      preview->Mark(replay.mark().band * replay.linesPerBand());
    }
  }
  // Next returns false at a proper end, after a read error and on malformed data alike, so the
  // cases are told apart here. Finish is asked last, and only when the scanner has no error of its
  // own, which is why the scanner's reason is preferred in the message.
  if (scanner.readFailed() || scanner.error().reason != rd::ErrorReason::kNone ||
      !replay.Finish(scanner.offset())) {
    *error = scanner.readFailed() ? std::string("reading the stream back failed: ") + std::strerror(errno)
                                  : std::string("the stream read back is malformed: ") +
                                        rd::ErrorName(scanner.error().reason != rd::ErrorReason::kNone
                                                          ? scanner.error().reason
                                                          : replay.error().reason);
    return false;
  }
  // No later page start closes the last page, so it is closed here, once the stream is known to be
  // complete. A stream without any page still returns true, with a page count of 0.
  if (inPage) endPage();
  return true;
}

#if INKBAND_APP_STREAM_MODES
// A stream sent as it came carries no print mode: it is read as the tool
// reads it (the mode the stream's selections, band height and values
// describe; the tool's choice where several fit).
bool InferMode(const char* path, render::ModeInfo* mode) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rbe"), &std::fclose);
  if (!file) return false;
  rd::StreamFacts facts;
  auto values = std::make_unique<rd::ValueHistogram>();
  rd::EventScanner scanner(file.get());
  // No mode is known yet, so the replay starts with 0 in place of a mode's layout.
  rd::BandReplay replay(0);
  rd::Event event;
  while (scanner.Next(&event)) {
    // StartPage and AddEvent need the event whole, so they come before Take moves it away. AddStep
    // comes after, because it looks at the state the replay reached through that event.
    if (replay.StartsPage(event)) rd::StartPage(&facts);
    rd::AddEvent(event, &facts);
    rd::ReplayStep step;
    if (!replay.Take(std::move(event), &step)) return false;
    rd::AddStep(step, replay, &facts, values.get());
  }
  if (scanner.readFailed() || scanner.error().reason != rd::ErrorReason::kNone || !replay.Finish(scanner.offset()))
    return false;
  // Readings are inferred only from a stream read to its proper end, so a truncated one gives no
  // mode at all.
  const std::vector<tool::Reading> readings = tool::InferReadings(facts, *values);
  if (readings.empty()) return false;
  *mode = readings.front().mode;
  return true;
}
#endif

// --- Pages ---------------------------------------------------------------------------

void Escape(pappl_client_t* client, const std::string& text) { papplClientHTMLEscape(client, text.c_str(), 0); }

// Takes a fraction, not a percentage: 0.0525 becomes "5.25 %".
std::string Share(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", share * 100);
  return text;
}

// A table of ink use: one row per ink, its dots at each level, the full
// dots they amount to and their share of the page.
void InkTable(pappl_client_t* client, const char* id, const rd::InkUse& use, int64_t copies) {
  papplClientHTMLPrintf(client,
                        "<table class=\"list\" id=\"%s\"><thead><tr><th>Ink</th><th>Dots at each "
                        "level (1 up)</th><th>Full dots</th><th>Share</th></tr></thead><tbody>\n",
                        id);
  for (int i = 0; i < use.inkCount; ++i) {
    const rd::InkPlaneUse& u = use.inks[static_cast<size_t>(i)];
    std::string dots;
    // The counts held are of one copy and are multiplied here. A caller that wants the figures of
    // a single copy passes 1.
    for (int l = 1; l < u.levels; ++l)
      dots += (l > 1 ? " / " : "") + render::Grouped(u.dots[static_cast<size_t>(l)] * copies);
    const auto ink = static_cast<size_t>(u.ink);
    // The level sum weighs each dot by its level. With 3 levels, 50 dots at level 1 and 20 at
    // level 2 give 50 + 2 * 20 = 90, which is 90 / 2 = 45 full dots. DotsText takes units of
    // kInkUnitsPerDot to the dot, so the unit is divided by levels - 1 first and the whole sum
    // stays in integers.
    papplClientHTMLPrintf(client,
                          "<tr data-ink=\"%s\" data-level-sum=\"%lld\" data-levels=\"%d\"><td>%s</td>"
                          "<td>%s</td><td>%s</td><td>%s</td></tr>\n",
                          kInkLetters[ink], static_cast<long long>(u.LevelSum() * copies), u.levels,
                          kInkWords[ink], dots.c_str(),
                          DotsText(u.LevelSum() * copies * (kInkUnitsPerDot / (u.levels - 1))).c_str(),
                          Share(use.Share(i)).c_str());
  }
  papplClientHTMLPuts(client, "</tbody></table>\n");
}

const char* StateWord(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_PENDING:
      return "pending";
    case IPP_JSTATE_HELD:
      return "held";
    case IPP_JSTATE_PROCESSING:
      return "printing";
    case IPP_JSTATE_STOPPED:
      return "stopped";
    case IPP_JSTATE_CANCELED:
      return "canceled";
    case IPP_JSTATE_ABORTED:
      return "aborted";
    // IPP_JSTATE_COMPLETED ends up here, together with any value not listed above.
    default:
      return "completed";
  }
}

std::string Time(time_t t) {
  // A job that has not ended has no time of completion; the empty text leaves that place on the
  // page blank.
  if (t <= 0) return "";
  char text[64];
  struct tm local;
  // localtime_r fills a structure of the caller's own. Pages can be served on several threads at
  // once, and localtime would have them share one.
  localtime_r(&t, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A job page's facts, read once from the job.
struct JobFacts {
  int id = 0;
  std::string name, message;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  time_t completed = 0;
};

// A null name or message becomes an empty string, since building a std::string from a null pointer
// is undefined.
JobFacts FactsOf(pappl_job_t* job) {
  JobFacts f;
  f.id = papplJobGetID(job);
  const char* name = papplJobGetName(job);
  f.name = name ? name : "";
  const char* message = papplJobGetMessage(job);
  f.message = message ? message : "";
  f.state = papplJobGetState(job);
  f.completed = papplJobGetTimeCompleted(job);
  return f;
}

bool JobPage(pappl_client_t* client, void* /*data*/) {
  pappl_printer_t* printer = QueryPrinter(client);
  if (!printer) return true;
  if (papplClientGetMethod(client) != HTTP_STATE_GET)
    return papplClientRespond(client, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, nullptr, 0, 0);
  // What a job printed is shown to those who may read the printer's pages.
  if (!papplClientHTMLAuthorize(client)) return true;
  // Without a usable number no job is looked up, and the request ends as not found, just as for a
  // job the printer does not have.
  int id = 0;
  pappl_job_t* job = QueryNumber(client, "job", &id) ? papplPrinterFindJob(printer, id) : nullptr;
  if (!job) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  const JobFacts f = FactsOf(job);
  const int printerId = papplPrinterGetID(printer);
  const std::shared_ptr<const JobRecord> record = RecordOf(printerId, f.id);
  const bool completed = f.state == IPP_JSTATE_COMPLETED;

  // The 5 has the browser reload the page every five seconds while the job can still print. IPP
  // numbers its job states in order (pending 3, held 4, processing 5, stopped 6, canceled 7,
  // aborted 8, completed 9), so anything above processing gets 0 and stays as it is.
  papplClientHTMLPrinterHeader(client, printer, "Job", completed || f.state > IPP_JSTATE_PROCESSING ? 0 : 5,
                               nullptr, nullptr);
  papplClientHTMLPrintf(client, "<div class=\"row\"><div class=\"col-12\">\n<h2 class=\"title\">Job %d: ", f.id);
  Escape(client, f.name);
  papplClientHTMLPrintf(client, "</h2>\n<p id=\"job-state\" data-state=\"%s\">%s%s%s", StateWord(f.state),
                        StateWord(f.state), f.completed ? " at " : "", Time(f.completed).c_str());
  if (!f.message.empty()) {
    papplClientHTMLPuts(client, ": <span id=\"job-message\">");
    Escape(client, f.message);
    papplClientHTMLPuts(client, "</span>");
  }
  papplClientHTMLPuts(client, "</p>\n");
  if (!completed) {
    // Completed has been ruled out already, so of the defined states only canceled and aborted
    // reach this branch.
    if (f.state >= IPP_JSTATE_CANCELED)
      papplClientHTMLPrintf(client, "<p id=\"no-preview\">No preview: the job %s and printed nothing.</p>\n",
                            StateWord(f.state));
    else
      papplClientHTMLPuts(client, "<p id=\"no-preview\">The job has not printed yet.</p>\n");
  } else if (!record) {
    papplClientHTMLPuts(client,
                        "<p id=\"no-preview\">No preview or ink figures: the server did not read this "
                        "job's stream back (a test page, or a stream sent as it came).</p>\n");
  } else {
    papplClientHTMLPrintf(client,
                          "<p id=\"job-summary\">%d page%s, %d cop%s, printed in mode %d; shares are of "
                          "the page of %s x %s pixels at 600 dpi. Counted from the stream the printer "
                          "received (a dot of level l of L counts l/(L-1) of a full dot).</p>\n",
                          record->pages, record->pages == 1 ? "" : "s", record->copies,
                          record->copies == 1 ? "y" : "ies", record->mode, render::Grouped(record->width).c_str(),
                          render::Grouped(record->lines).c_str());
    papplClientHTMLPuts(client, "<h3>Ink use of the job</h3>\n");
    rd::InkUse total = record->job;
    total.area *= record->copies;
    InkTable(client, "ink-use", total, record->copies);
    papplClientHTMLPuts(client, "<h3>Pages</h3>\n<div id=\"previews\">\n");
    for (int page = 1; page <= record->previews; ++page) {
      // Rounded up, as in the length check of ReadBack, so a partial last column counts: a width
      // of 4961 at scale 8 gives (4961 + 7) / 8 = 621.
      const int w = static_cast<int>((record->width + record->scale - 1) / record->scale);
      const int h = static_cast<int>((record->lines + record->scale - 1) / record->scale);
      papplClientHTMLPrintf(client,
                            "<figure style=\"display:inline-block;margin:4px\"><img class=\"inkband-preview\" "
                            "src=\"%s?printer=%d&amp;job=%d&amp;page=%d\" width=\"%d\" height=\"%d\" "
                            "data-page=\"%d\" data-scale=\"%d\" data-width=\"%d\" data-lines=\"%lld\" "
                            "alt=\"Page %d\" style=\"border:1px solid #999\"><figcaption>Page %d</figcaption></figure>\n",
                            kPreviewPath, printerId, f.id, page, w, h, page, record->scale, record->width,
                            static_cast<long long>(record->lines), page, page);
    }
    papplClientHTMLPuts(client, "</div>\n");
    // There can be fewer previews than pages because of the page limit, a page too long to draw or
    // a file that could not be kept. Only the length leaves a note to print.
    if (record->pages > record->previews)
      papplClientHTMLPrintf(client, "<p id=\"preview-note\">Previews of the first %d pages only%s%s.</p>\n",
                            record->previews, record->note.empty() ? "" : ": ", record->note.c_str());
    papplClientHTMLPrintf(client, "<p>Previews at 1/%d size, the inks as the printer lays them.</p>\n",
                          record->scale);
    // The index starts at 0 and page numbers at 1. These tables are of one copy, unlike the job's
    // table above.
    for (size_t i = 0; i < record->pageInk.size(); ++i) {
      papplClientHTMLPrintf(client, "<h4>Page %d</h4>\n", static_cast<int>(i) + 1);
      const std::string tableId = "ink-use-page-" + std::to_string(i + 1);
      InkTable(client, tableId.c_str(), record->pageInk[i], 1);
    }
    if (record->pages > static_cast<int>(record->pageInk.size()))
      papplClientHTMLPrintf(client, "<p>Figures of the first %d pages; the job's count every page.</p>\n",
                            static_cast<int>(record->pageInk.size()));
  }
  papplClientHTMLPrintf(client, "<p><a class=\"btn\" href=\"%s?printer=%d\">All Jobs</a></p>\n</div></div>\n",
                        kJobsPath, printerId);
  papplClientHTMLPrinterFooter(client);
  return true;
}

bool PreviewPage(pappl_client_t* client, void* /*data*/) {
  pappl_printer_t* printer = QueryPrinter(client);
  if (!printer) return true;
  if (papplClientGetMethod(client) != HTTP_STATE_GET)
    return papplClientRespond(client, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, nullptr, 0, 0);
  if (!papplClientHTMLAuthorize(client)) return true;
  int id = 0, page = 0;
  pappl_job_t* job = QueryNumber(client, "job", &id) ? papplPrinterFindJob(printer, id) : nullptr;
  const int printerId = papplPrinterGetID(printer);
  std::shared_ptr<const JobRecord> record;
  std::string png;
  // The tests depend on their order: the state needs a job, and the preview count needs a record.
  // Page 0 passes the comparison but has no file, so it too ends as not found. The image is read
  // in full here, up to 64 MiB, while a 404 can still be sent.
  if (!job || papplJobGetState(job) != IPP_JSTATE_COMPLETED || !QueryNumber(client, "page", &page) ||
      !(record = RecordOf(printerId, id)) || page > record->previews ||
      !ReadFile(PreviewFile(printerId, id, page), &png, 64 << 20))
    return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  // The header announces the exact length, so precisely that many bytes have to follow it.
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size())) return false;
  http_t* http = papplClientGetHTTP(client);
  if (httpWrite2(http, png.data(), png.size()) < 0) return false;
  httpFlushWrite(http);
  return true;
}

struct JobRow {
  int id;
  std::string name;
  ipp_jstate_t state;
  time_t completed;
  int impressions;
};

// Called for each job while PAPPL walks its list. The values are copied into the rows, so the
// table can be written later without touching a job that may be gone by then.
void CollectJob(pappl_job_t* job, void* data) {
  const JobFacts f = FactsOf(job);
  static_cast<std::vector<JobRow>*>(data)->push_back(
      {f.id, f.name, f.state, f.completed, papplJobGetImpressionsCompleted(job)});
}

bool JobsPage(pappl_client_t* client, void* /*data*/) {
  pappl_printer_t* printer = QueryPrinter(client);
  if (!printer) return true;
  if (papplClientGetMethod(client) != HTTP_STATE_GET)
    return papplClientRespond(client, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, nullptr, 0, 0);
  std::vector<JobRow> rows;
  // The walk starts at the first job, index 1, and the 0 sets no limit on the number of jobs.
  papplPrinterIterateAllJobs(printer, CollectJob, &rows, 1, 0);
  const int printerId = papplPrinterGetID(printer);
  papplClientHTMLPrinterHeader(client, printer, "Printed Jobs", 0, nullptr, nullptr);
  papplClientHTMLPuts(client,
                      "<div class=\"row\"><div class=\"col-12\">\n<table class=\"list\" id=\"jobs\"><thead><tr>"
                      "<th>Job</th><th>Name</th><th>State</th><th>Impressions</th><th>Completed</th></tr>"
                      "</thead><tbody>\n");
  for (const JobRow& row : rows) {
    papplClientHTMLPrintf(client, "<tr><td><a href=\"%s?printer=%d&amp;job=%d\">%d</a></td><td>", kJobPath,
                          printerId, row.id, row.id);
    Escape(client, row.name);
    papplClientHTMLPrintf(client, "</td><td>%s</td><td>%d</td><td>%s</td></tr>\n", StateWord(row.state),
                          row.impressions, Time(row.completed).c_str());
  }
  if (rows.empty()) papplClientHTMLPuts(client, "<tr><td colspan=\"5\">No jobs.</td></tr>\n");
  papplClientHTMLPuts(client, "</tbody></table>\n</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

// Records of jobs PAPPL no longer has (removed while the server was not
// running, or with a state file that lost them) go once the state has
// loaded; PAPPL removes jobs itself through _papplJobDelete afterwards.
bool SweepRecords(pappl_system_t* system, void* /*data*/) {
  DIR* dir = opendir(Spool().c_str());
  if (!dir) return false;
  // The paths are gathered first and unlinked after the directory is closed, because changing a
  // directory while readdir walks it can affect which entries are returned.
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    int printerId = 0, jobId = 0, used = 0;
    // sscanf does not count %n, so 2 means both numbers were read. If the dash after them is
    // missing, used stays 0. "p00001j000000012-inkband-record" gives printer 1, job 12 and used
    // 17, where "inkband-" must begin; the server's own spool files fail that test and are left
    // alone.
    if (std::sscanf(entry->d_name, "p%5dj%9d-%n", &printerId, &jobId, &used) != 2 || used == 0 ||
        std::strncmp(entry->d_name + used, "inkband-", 8) != 0)
      continue;
    pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
    if (!printer || !papplPrinterFindJob(printer, jobId)) stale.push_back(Spool() + "/" + entry->d_name);
  }
  closedir(dir);
  for (const std::string& path : stale) unlink(path.c_str());
  return false;  // once
}

// Dots, level sum and covered dots are multiplied by copies. The share is a ratio and is written
// as the caller passes it.
std::string InkJson(const rd::InkPlaneUse& u, int64_t copies, double share) {
  std::string s = std::string("{\"ink\": \"") + kInkLetters[static_cast<size_t>(u.ink)] +
                  "\", \"levels\": " + std::to_string(u.levels) + ", \"dots\": [";
  for (int l = 1; l < u.levels; ++l)
    s += (l > 1 ? ", " : "") + std::to_string(u.dots[static_cast<size_t>(l)] * copies);
  char tail[160];
  std::snprintf(tail, sizeof tail, "], \"levelSum\": %lld, \"covered\": %.3f, \"share\": %.6f}",
                static_cast<long long>(u.LevelSum() * copies), u.Covered() * static_cast<double>(copies), share);
  return s + tail;
}

}  // namespace

const std::string& JobViewSpool() { return Spool(); }

// Finds name=number among the pairs of the query string. The first pair with that name decides: if
// its value is no plain number the answer is false, even if a later pair would do. On false the
// value is left untouched.
bool QueryNumber(pappl_client_t* client, const char* name, int* value) {
  const char* query = papplClientGetOptions(client);
  if (!query) return false;
  const size_t length = std::strlen(name);
  for (const char* at = query; *at;) {
    const char* end = std::strchr(at, '&');
    if (!end) end = at + std::strlen(at);
    // The length is compared first, so at[length] lies inside the pair. Asking for "=" right after
    // the name keeps "job" from matching "jobs=3".
    if (static_cast<size_t>(end - at) > length && std::strncmp(at, name, length) == 0 && at[length] == '=') {
      const std::string digits(at + length + 1, end);
      // Digits only, so signs, spaces and percent escapes are refused. Ten digits always fit a
      // long long, so stoll below cannot throw.
      if (digits.empty() || digits.size() > 10 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      const long long n = std::stoll(digits);
      // 2147483647 is still accepted, while 2147483648 is refused before the cast to int.
      if (n > 0x7fffffff) return false;
      *value = static_cast<int>(n);
      return true;
    }
    // Steps over the "&" to the next pair; after the last pair it lands on the terminating null,
    // which ends the loop.
    at = *end ? end + 1 : end;
  }
  return false;
}

// Null means that the 404 has been sent already, so the caller must return without answering
// again.
pappl_printer_t* QueryPrinter(pappl_client_t* client) {
  int id = 0;
  pappl_printer_t* printer =
      QueryNumber(client, "printer", &id) ? papplSystemFindPrinter(papplClientGetSystem(client), nullptr, id, nullptr)
                                          : nullptr;
  if (!printer) papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  return printer;
}

// With null the request has been answered, and *result is what the page's callback is to return.
// With a printer nothing has been sent yet, and the page is the caller's to write.
pappl_printer_t* SettingsPagePrinter(pappl_client_t* client, bool* result) {
  *result = true;
  pappl_printer_t* printer = QueryPrinter(client);
  if (!printer) return nullptr;
  const http_state_t method = papplClientGetMethod(client);
  if (method != HTTP_STATE_GET && method != HTTP_STATE_POST) {
    *result = papplClientRespond(client, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, nullptr, 0, 0);
    return nullptr;
  }
  // Reading is open as PAPPL's status pages are; a change is an
  // administrator's (the guards of who may administer apply).
  if (method == HTTP_STATE_POST && !papplClientHTMLAuthorize(client)) return nullptr;
  return printer;
}

void AddJobViewLinks(pappl_printer_t* printer) {
  // Remembers for the life of the process which printers have their links. RecordJob calls this
  // after every recorded job, and without the set each job would add the same links again.
  static std::mutex lock;
  static std::set<int> linked;
  const int id = papplPrinterGetID(printer);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!linked.insert(id).second) return;
  }
  const std::string jobs = std::string(kJobsPath) + "?printer=" + std::to_string(id);
  const std::string supplies = std::string(kSuppliesPath) + "?printer=" + std::to_string(id);
  papplPrinterAddLink(printer, "Printed Jobs", jobs.c_str(), PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_JOB);
  // "Ink Estimates": PAPPL's own "Supplies" page shows the same levels.
  papplPrinterAddLink(printer, "Ink Estimates", supplies.c_str(), PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
  const std::string profiles = std::string(kProfilesPagePath) + "?printer=" + std::to_string(id);
  papplPrinterAddLink(printer, "Output Profiles", profiles.c_str(), PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
}

void RecordJob(pappl_job_t* job, const JobStream& given) {
  // Works on a copy, so that an inferred mode can be filled in without touching the caller's
  // stream.
  JobStream stream = given;
  if (!stream.path || !*stream.path) return;
#if INKBAND_APP_STREAM_MODES
  // Declared out here because stream.mode may point to it until the function ends.
  render::ModeInfo inferred;
#endif
  if (!stream.mode) {
#if INKBAND_APP_STREAM_MODES
    if (!InferMode(stream.path, &inferred)) {
      papplLogJob(job, PAPPL_LOGLEVEL_INFO, "No ink figures or previews: no print mode reads the stream.");
      return;
    }
    stream.mode = &inferred;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The stream reads as print mode %d.", inferred.entry);
#else
    return;
#endif
  }
  pappl_printer_t* printer = papplJobGetPrinter(job);
  const int printerId = papplPrinterGetID(printer);
  const int jobId = papplJobGetID(job);
  auto record = std::make_shared<JobRecord>();
  record->mode = stream.mode->entry;
  // At least one copy: the ink figures are multiplied by this, and Parse refuses a record with
  // less.
  record->copies = std::max(stream.copies, 1);
  record->width = stream.width;
  record->lines = stream.lines;
  // The stream's own size comes first; the media is used only when the width or the length is
  // missing.
  if ((record->width <= 0 || record->lines <= 0) && stream.mediaWidth > 0 && stream.mediaLength > 0) {
    // The job's media at 600 dpi, as the render library lays the page out.
    record->width = std::min(render::UmToPixels(stream.mediaWidth * 10), render::MaxLineWidth(*stream.mode));
    // The media size is in hundredths of a millimetre, so times 10 gives micrometres: the 29700 of
    // an A4 sheet's length becomes 297000, about 7015.7 pixels at 600 dpi before rounding.
    record->lines = render::UmToPixels(stream.mediaLength * 10);
  }
  // Without a size there is no area to take shares of, so the job gets no record.
  if (record->width <= 0 || record->lines <= 0) return;
  std::vector<tool::Image> previews;
  std::string error;
  if (!ReadBack(stream, record.get(), &previews, &error)) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No ink figures or previews: %s.", error.c_str());
    return;
  }
  for (size_t i = 0; i < previews.size(); ++i) {
    const std::vector<uint8_t> png = tool::EncodePng(previews[i]);
    // Page files are numbered from 1. The first that cannot be made or written ends the loop, so
    // the files kept have no gap in their numbers, and the ink figures are still recorded.
    if (png.empty() || !WriteFile(PreviewFile(printerId, jobId, static_cast<int>(i) + 1), png.data(), png.size())) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot keep the preview of page %d: %s.", static_cast<int>(i) + 1,
                  png.empty() ? "PNG encoding failed" : std::strerror(errno));
      break;
    }
    record->previews = static_cast<int>(i) + 1;
  }
  // This has to follow the loop above, since the text holds the number of previews kept. If the
  // file cannot be written, the record still serves from memory until the server stops.
  const std::string text = Serialise(*record);
  if (!WriteFile(JobFile(printerId, jobId, kRecordSuffix), text.data(), text.size()))
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot keep the job's ink figures: %s.", std::strerror(errno));
  {
    // From here other threads can read the record without a lock, so it must not be changed any
    // more. An earlier record of the same job is replaced.
    std::lock_guard<std::mutex> lock(recordsLock);
    Records()[KeyOf(printerId, jobId)] = record;
  }
  std::string summary;
  for (int i = 0; i < record->job.inkCount; ++i) {
    const rd::InkPlaneUse& u = record->job.inks[static_cast<size_t>(i)];
    summary += std::string(i ? ", " : "") + kInkLetters[static_cast<size_t>(u.ink)] + " " +
               DotsText(u.LevelSum() * record->copies * (kInkUnitsPerDot / (u.levels - 1)));
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Ink sent, in full dots: %s.", summary.c_str());
  AddJobViewLinks(printer);
  AddInkSent(printer, record->job, record->copies);
}

void SetUpJobView(pappl_system_t* system, const std::string& spoolDir) {
  // Set before the callbacks are registered, because the pages build the names of their files from
  // it.
  Spool() = spoolDir;
  papplSystemAddResourceCallback(system, kJobsPath, "text/html", JobsPage, nullptr);
  papplSystemAddResourceCallback(system, kJobPath, "text/html", JobPage, nullptr);
  papplSystemAddResourceCallback(system, kPreviewPath, "image/png", PreviewPage, nullptr);
  SetUpSupplies(system, spoolDir);
  SetUpProfiles(system, spoolDir);
  // Runs once, two seconds from now: SweepRecords returns false, which ends the timer, so the
  // interval of 60 does not come into use. The jobs have to be loaded by then, as the files of a
  // job the system cannot find are deleted.
  papplSystemAddTimerCallback(system, time(nullptr) + 2, 60, SweepRecords, nullptr);
}

void AddJobRecordAttributes(pappl_job_t* job, pappl_client_t* client, cups_array_t* requested) {
  // Like PAPPL's own vendor attributes, they are sent when asked for by
  // name, not with "all" (which clients poll with while a job prints).
  if (!requested) return;
  const bool inks = cupsArrayFind(requested, const_cast<char*>("inkband-ink-use"));
  const bool pages = cupsArrayFind(requested, const_cast<char*>("inkband-ink-use-pages"));
  if (!inks && !pages) return;
  const std::shared_ptr<const JobRecord> record =
      RecordOf(papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job));
  ipp_t* response = papplClientGetResponse(client);
  // An attribute needs at least one value, so a record without inks adds none.
  if (!record || !response || record->job.inkCount == 0) return;
  auto add = [response](const char* name, const std::vector<std::string>& values) {
    // The list only points into the strings of values, which have to live until ippAddStrings has
    // copied them.
    std::vector<const char*> list;
    for (const std::string& v : values) list.push_back(v.c_str());
    ippAddStrings(response, IPP_TAG_JOB, IPP_TAG_TEXT, name, static_cast<int>(list.size()), nullptr, list.data());
  };
  if (inks) {
    // The job's: every page, every copy.
    std::vector<std::string> values;
    for (int i = 0; i < record->job.inkCount; ++i)
      values.push_back(InkJson(record->job.inks[static_cast<size_t>(i)], record->copies, record->job.Share(i)));
    add("inkband-ink-use", values);
  }
  // One value per page, numbered from 1, with the figures of one copy, such as {"page": 1, "area":
  // 1000, "inks": [{"ink": "K", "dots": [50, 20]}]}.
  if (pages && !record->pageInk.empty()) {
    std::vector<std::string> values;
    for (size_t p = 0; p < record->pageInk.size(); ++p) {
      const rd::InkUse& use = record->pageInk[p];
      std::string v = "{\"page\": " + std::to_string(p + 1) + ", \"area\": " + std::to_string(use.area) + ", \"inks\": [";
      for (int i = 0; i < use.inkCount; ++i) {
        const rd::InkPlaneUse& u = use.inks[static_cast<size_t>(i)];
        v += std::string(i ? ", " : "") + "{\"ink\": \"" + kInkLetters[static_cast<size_t>(u.ink)] + "\", \"dots\": [";
        for (int l = 1; l < u.levels; ++l) v += (l > 1 ? ", " : "") + std::to_string(u.dots[static_cast<size_t>(l)]);
        v += "]}";
      }
      values.push_back(v + "]}");
    }
    add("inkband-ink-use-pages", values);
  }
}

namespace {
// Atomic, as it can be set on one thread while another is removing a job. Once set,
// ForgetJobRecord leaves both memory and files alone, so the records can be read again after a
// restart.
std::atomic<bool> keepRecords{false};
}  // namespace

void KeepJobRecords() { keepRecords = true; }

void ForgetJobRecord(pappl_job_t* job) {
  if (keepRecords) return;
  const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
  const int jobId = papplJobGetID(job);
  {
    std::lock_guard<std::mutex> lock(recordsLock);
    Records().erase(KeyOf(printerId, jobId));
  }
  // With no spool directory set, the names below would begin at the root directory.
  if (Spool().empty()) return;
  unlink(JobFile(printerId, jobId, kRecordSuffix).c_str());
  // Tries every number a preview can have, because the record that knows the count may not be in
  // memory. For a file that does not exist unlink merely fails, and that is ignored.
  for (int page = 1; page <= kPreviewPages; ++page) unlink(PreviewFile(printerId, jobId, page).c_str());
}

}  // namespace inkband::app
