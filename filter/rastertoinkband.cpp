// rastertoinkband: the CUPS filter that turns CUPS or PWG raster into the
// printer's stream.
//
//   rastertoinkband job user title copies options [file]
//
// Reads the raster from `file` or standard input through libcups' raster
// reader, picks the print mode of every page from its header and the job's
// options (filter_options.h), pads the raster to the whole paper at 600 dpi
// and hands the rows to the render library, which separates, halftones and
// drives the module. The stream goes to standard output and nothing else
// does; messages go to standard error as the scheduler reads them (INFO:,
// WARNING:, ERROR:, DEBUG:, PAGE:, ATTR:), one line each: what the job
// gave (option values, the copies, the file name) is quoted, cut and
// stripped of control bytes, never written as it came.
//
// A page reaches the output only when it is whole. A page header that is
// not printed, a raster that ends inside a page or a failed write ends the
// job with ERROR: and exit status 1 after the pages that were whole; SIGTERM
// ends it the same way at the page being read, with exit status 0. With a
// file argument the filter makes the copies itself (the PPD says
// *cupsManualCopies); from standard input the scheduler or backend does.
//
// Where the PPD ($PPD) names ICC output profiles (*InkbandICCProfile, see
// icc_profiles.h), a page whose colour choice, media and resolution match
// one prints through it, with the job's print-rendering-intent: its
// separation table is computed through the profile once a job for each
// print mode. A profile that cannot be read or converted through ends the
// job with ERROR: (the PPD names a file that is not a usable profile).
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <inkband/render.h>

#include "filter_options.h"
#include "icc_profiles.h"
#include "page_output.h"
#include "raster_page.h"

namespace {

using namespace inkband;
using filter::JobOptions;
using filter::PageOutput;

volatile sig_atomic_t g_cancelled = 0;

void OnTerminate(int) { g_cancelled = 1; }

void Message(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Message(const char* prefix, const char* format, ...) {
  // The whole line in one write: the scheduler reads messages line by
  // line and a line may be 2 KB at most.
  char text[2048];
  int used = snprintf(text, sizeof text - 1, "%s ", prefix);
  va_list args;
  va_start(args, format);
  vsnprintf(text + used, sizeof text - 1 - static_cast<size_t>(used), format, args);
  va_end(args);
  // One line, whatever the arguments held: a newline or other control
  // byte from the job (its options, its file name) would start a line the
  // scheduler reads as a message of its own.
  size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) text[i] = '?';
  }
  text[length] = '\n';
  fwrite(text, 1, length + 1, stderr);
}

// libcups reads through this: a read interrupted by SIGTERM ends the input.
struct Input {
  int fd = 0;
  bool atEnd = false;
  int64_t delivered = 0;   // bytes handed to libcups
  size_t firstRequest = 0;  // the size of the first read since it was reset
  unsigned char sync[4] = {};
};

ssize_t ReadInput(void* context, unsigned char* buffer, size_t length) {
  auto* in = static_cast<Input*>(context);
  for (;;) {
    if (g_cancelled) return -1;
    if (in->firstRequest == 0) in->firstRequest = length;
    ssize_t n = read(in->fd, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) in->atEnd = true;
    for (ssize_t i = 0; i < n && in->delivered + i < 4; ++i) in->sync[in->delivered + i] = buffer[i];
    if (n > 0) in->delivered += n;
    return n;
  }
}

enum class Outcome { kDone, kFailed, kCancelled };

class Job {
 public:
  Job(const JobOptions& options, std::vector<filter::IccProfileEntry> profiles, PageOutput* out)
      : options_(options), profiles_(std::move(profiles)), out_(out) {}

  // Prints every page of one copy of the raster on `fd`.
  Outcome PrintDocument(int fd);
  // Ends the job: what the module writes after the last page is sent.
  bool Finish();
  int PagesSent() const { return pagesSent_; }

 private:
  Outcome PrintPage(cups_raster_t* raster, const cups_page_header2_t& header, int page);
  bool UseMode(const render::ModeInfo& mode, render::HalftoneMethod halftone,
               const std::shared_ptr<const render::ProfileTable>& table, std::string* error);
  // The PPD's profile for the page, if one matches and fits: its table
  // and its description. False (with ERROR: said) when the matching
  // profile cannot be used.
  bool ProfileFor(const render::ModeInfo& mode, render::ColourChoice colour, const cups_page_header2_t& header,
                  int page, std::shared_ptr<const render::ProfileTable>* table, std::string* name);

  JobOptions options_;
  std::vector<filter::IccProfileEntry> profiles_;
  // Tables made so far, by print mode and profile file; null where the
  // profile does not fit the mode.
  struct Made {
    int entry;
    std::string path;
    std::shared_ptr<const render::ProfileTable> table;
  };
  std::vector<Made> made_;
  PageOutput* out_;
  std::unique_ptr<render::JobWriter> writer_;
  render::RenderSettings settings_;
  int pagesSent_ = 0;
};

Outcome Job::PrintDocument(int fd) {
  Input input{fd};
  cups_raster_t* raster = cupsRasterOpenIO(ReadInput, &input, CUPS_RASTER_READ);
  if (!raster) {
    if (g_cancelled) return Outcome::kCancelled;
    Message("ERROR:", input.atEnd && pagesSent_ == 0 ? "the input is empty: no pages found"
                                                     : "the input is not a CUPS or PWG raster");
    return Outcome::kFailed;
  }
  // Whether the raster ends between pages or inside a header. Version 1
  // and 3 rasters are not compressed: libcups reads exactly the bytes of
  // each header and line, so where the pages end is known. A compressed
  // raster is read ahead into libcups' buffer. A header read with nothing
  // buffered asks the input for the whole header at once; one that asks for
  // less (the part its buffer does not hold) or for a buffer's worth (a
  // few bytes short), or that took bytes and still failed, shows a raster
  // cut inside the header. The tests hold libcups to this.
  // (Version 1 headers are the 420 bytes of cups_page_header_t, Apple
  // raster's 32.)
  const bool version1 = memcmp(input.sync, "RaSt", 4) == 0 || memcmp(input.sync, "tSaR", 4) == 0;
  const bool apple = memcmp(input.sync, "UNIR", 4) == 0 || memcmp(input.sync, "RINU", 4) == 0;
  const bool uncompressed = version1 || memcmp(input.sync, "RaS3", 4) == 0 || memcmp(input.sync, "3SaR", 4) == 0;
  const int64_t headerSize = version1 ? sizeof(cups_page_header_t) : apple ? 32 : sizeof(cups_page_header2_t);
  int64_t pagesEnd = 4;
  Outcome outcome = Outcome::kDone;
  int page = 0;
  for (;;) {
    cups_page_header2_t header;
    const int64_t before = input.delivered;
    input.firstRequest = 0;
    if (!cupsRasterReadHeader2(raster, &header)) {
      if (g_cancelled) {
        outcome = Outcome::kCancelled;
      } else if (!input.atEnd) {
        // Bytes follow that libcups does not take for a page header.
        Message("ERROR:", "page %d: the raster header is not valid", page + 1);
        outcome = Outcome::kFailed;
      } else if (uncompressed ? input.delivered != pagesEnd
                              : input.delivered != before ||
                                    input.firstRequest != static_cast<size_t>(headerSize)) {
        Message("ERROR:", "page %d: the raster ends inside the page header", page + 1);
        outcome = Outcome::kFailed;
      } else if (page == 0) {
        Message("ERROR:", "no pages found in the raster");
        outcome = Outcome::kFailed;
      }
      break;
    }
    pagesEnd += headerSize + int64_t{header.cupsBytesPerLine} * header.cupsHeight;
    outcome = PrintPage(raster, header, ++page);
    if (outcome != Outcome::kDone) break;
  }
  cupsRasterClose(raster);
  return outcome;
}

bool Job::ProfileFor(const render::ModeInfo& mode, render::ColourChoice colour, const cups_page_header2_t& header,
                     int page, std::shared_ptr<const render::ProfileTable>* table, std::string* name) {
  table->reset();
  if (profiles_.empty()) return true;
  const std::string resolution =
      header.HWResolution[0] == header.HWResolution[1]
          ? std::to_string(header.HWResolution[0]) + "dpi"
          : std::to_string(header.HWResolution[0]) + "x" + std::to_string(header.HWResolution[1]) + "dpi";
  const std::string media = "Media" + std::to_string(mode.settings.media);
  for (const filter::IccProfileEntry* e :
       filter::MatchingProfiles(profiles_, filter::ColorModelOf(colour), media, resolution)) {
    auto known = std::find_if(made_.begin(), made_.end(),
                              [&](const Made& m) { return m.entry == mode.entry && m.path == e->path; });
    if (known == made_.end()) {
      render::RenderSettings s;
      s.mode = mode;
      render::OutputProfile profile;
      profile.path = e->path;
      profile.intent = options_.intent;
      std::string error;
      render::ProfileRefusal refusal = render::ProfileRefusal::kUnusable;
      if (!render::UseOutputProfile(profile, &s, &error, &refusal)) {
        if (refusal != render::ProfileRefusal::kDoesNotFit) {
          Message("ERROR:", "page %d: the PPD's ICC profile %s: %s", page, filter::Quoted(e->description).c_str(),
                  error.c_str());
          return false;
        }
        Message("DEBUG:", "page %d: the PPD's ICC profile %s is passed over: %s", page,
                filter::Quoted(e->description).c_str(), error.c_str());
      }
      made_.push_back({mode.entry, e->path, s.profileTable});
      known = made_.end() - 1;
    }
    if (known->table != nullptr) {
      *table = known->table;
      *name = e->description.empty() ? e->path : e->description;
      return true;
    }
  }
  return true;
}

bool Job::UseMode(const render::ModeInfo& mode, render::HalftoneMethod halftone,
                  const std::shared_ptr<const render::ProfileTable>& table, std::string* error) {
  if (writer_ && settings_.mode.entry == mode.entry && settings_.halftone == halftone &&
      settings_.profileTable == table) {
    return true;
  }
  // Another mode or halftone: the job so far is ended and a new one starts.
  if (writer_ && !Finish()) {
    *error = "the stream could not be written";
    return false;
  }
  settings_ = render::RenderSettings{};
  settings_.mode = mode;
  settings_.halftone = halftone;
  settings_.profileTable = table;
  // Separation and halftone on every processor: the stream is the same
  // bytes for any number of threads.
  settings_.threads = 0;
  writer_ = render::OpenJob(settings_, out_, error);
  return writer_ != nullptr;
}

Outcome Job::PrintPage(cups_raster_t* raster, const cups_page_header2_t& header, int page) {
  std::string error;
  filter::RasterFormat format;
  if (!filter::ReadFormat(header, &format, &error)) {
    Message("ERROR:", "page %d: %s", page, error.c_str());
    return Outcome::kFailed;
  }
  filter::PageOptions asked = filter::OptionsForPage(header, format, options_);
  render::ModeChoice choice;
  if (!render::ChooseMode(asked.print, render::Fallback::kNearest, &choice, &error)) {
    Message("ERROR:", "page %d: %s", page, error.c_str());
    return Outcome::kFailed;
  }
  if (!choice.exact) Message("WARNING:", "page %d: %s", page, choice.message.c_str());
  filter::PagePlacement place;
  if (!filter::PlacePage(header, format, render::MaxLineWidth(choice.mode), &place, &error)) {
    Message("ERROR:", "page %d: %s", page, error.c_str());
    return Outcome::kFailed;
  }
  filter::LineConverter converter(format);
  if (!converter.Ready(&error)) {
    Message("ERROR:", "page %d: %s", page, error.c_str());
    return Outcome::kFailed;
  }
  std::shared_ptr<const render::ProfileTable> profileTable;
  std::string profileName;
  if (!ProfileFor(choice.mode, asked.print.colour, header, page, &profileTable, &profileName)) {
    return Outcome::kFailed;
  }
  Message("INFO:", "page %d: print mode %d, %s%s", page, choice.mode.entry,
          asked.halftone == render::HalftoneMethod::kDiffusion ? "error diffusion" : "ordered dither",
          profileTable == nullptr ? "" : (", ICC profile " + filter::Quoted(profileName)).c_str());
  Message("DEBUG:", "page %d: %dx%d %s%s raster on %s (%dx%d) at %d,%d; asked for %s", page,
          format.width, format.height, format.spaceName, format.banded ? " banded" : "",
          place.paper.name.c_str(), place.pageWidth, place.pageHeight, place.x, place.y,
          filter::Describe(asked).c_str());

  if (!UseMode(choice.mode, asked.halftone, profileTable, &error) ||
      !writer_->BeginPage(place.pageWidth, place.pageHeight, &error)) {
    Message("ERROR:", "page %d: %s", page, error.c_str());
    return Outcome::kFailed;
  }
  // The row starts white: it is the top margin, and the margins left and
  // right of the raster stay white.
  const int channels = render::Channels(format.format);
  std::vector<uint8_t> row(static_cast<size_t>(place.pageWidth) * channels, filter::WhiteOf(format.format));
  std::vector<uint8_t> line(format.bytesPerLine);
  uint8_t* span = row.data() + static_cast<size_t>(place.x) * channels;
  Outcome outcome = Outcome::kDone;
  bool ok = true;
  for (int y = 0; ok && y < place.y; ++y) ok = writer_->PutRow(row.data(), format.format, &error);
  for (int y = 0; ok && y < format.height; ++y) {
    if (g_cancelled) {
      outcome = Outcome::kCancelled;
      break;
    }
    if (cupsRasterReadPixels(raster, line.data(), format.bytesPerLine) != format.bytesPerLine) {
      if (g_cancelled) {
        outcome = Outcome::kCancelled;
      } else {
        Message("ERROR:", "page %d: the raster ends after %d of its %d lines; the page is not printed",
                page, y, format.height);
        outcome = Outcome::kFailed;
      }
      break;
    }
    converter.Convert(line.data(), span);
    ok = writer_->PutRow(row.data(), format.format, &error);
  }
  // The bottom margin goes through the halftone as white rows, as the
  // tool's are for a page of the same pixels: error diffusion carries the
  // raster's last rows' error into the rows below, where it may still set
  // dots. Rows left out would be blank instead, and the stream would not be
  // the one the same pixels give.
  if (outcome == Outcome::kDone && ok) {
    std::fill(row.begin(), row.end(), filter::WhiteOf(format.format));
    for (int y = place.y + format.height; ok && y < place.pageHeight; ++y) {
      if (g_cancelled) {
        outcome = Outcome::kCancelled;
        break;
      }
      ok = writer_->PutRow(row.data(), format.format, &error);
    }
  }
  if (outcome == Outcome::kDone && ok) ok = writer_->EndPage(&error);
  if (outcome == Outcome::kDone && ok) ok = out_->Commit(&error);
  if (outcome != Outcome::kDone || !ok) {
    // Half a page: its bytes are dropped with the job writer that holds the
    // rest of it, and the stream ends after the last whole page (ending a
    // job in normal mode writes nothing after its last page). The writer
    // goes first: its sender thread may still be writing the page into the
    // output, and only the writer's end stops and joins it.
    writer_.reset();
    out_->Discard();
    if (outcome == Outcome::kDone) {
      Message("ERROR:", "page %d: %s", page, error.c_str());
      outcome = Outcome::kFailed;
    }
    return outcome;
  }
  ++pagesSent_;
  Message("PAGE:", "%d 1", page);
  Message("ATTR:", "job-impressions-completed=%d", pagesSent_);
  return Outcome::kDone;
}

bool Job::Finish() {
  if (!writer_) return true;
  std::string error;
  bool ok = writer_->Finish(&error) && out_->Commit(&error);
  writer_.reset();
  if (!ok) Message("ERROR:", "%s", error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    fputs("ERROR: usage: rastertoinkband job user title copies options [file]\n", stderr);
    return 1;
  }
  // A reader that goes away makes write() fail with EPIPE, which is
  // reported; SIGTERM (a cancelled job) interrupts reads.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction term = {};
  term.sa_handler = OnTerminate;
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);

  std::vector<std::string> warnings;
  JobOptions options = filter::ParseJobOptions(argv[5], &warnings);
  for (const std::string& w : warnings) Message("WARNING:", "%s", w.c_str());

  int copies = 1;
  if (argc == 7) {
    char* end = nullptr;
    long n = strtol(argv[4], &end, 10);
    if (end == argv[4] || *end != '\0' || n < 1 || n > 9999) {
      Message("WARNING:", "copies %s is not a number from 1 to 9999; one copy is made",
              filter::Quoted(argv[4]).c_str());
    } else {
      copies = static_cast<int>(n);
    }
  }

  // The PPD's ICC output profiles, where the scheduler names a PPD. One
  // that cannot be read leaves the job to the ink model, with a warning.
  std::vector<filter::IccProfileEntry> profiles;
  if (const char* ppd = getenv("PPD"); ppd != nullptr && *ppd != '\0') {
    std::string error;
    warnings.clear();
    if (!filter::ReadIccProfiles(ppd, &profiles, &warnings, &error)) Message("WARNING:", "%s", error.c_str());
    for (const std::string& w : warnings) Message("WARNING:", "%s", w.c_str());
    if (!profiles.empty()) Message("DEBUG:", "the PPD names %zu ICC profiles", profiles.size());
  }

  PageOutput out(STDOUT_FILENO);
  Job job(options, std::move(profiles), &out);
  Outcome outcome = Outcome::kDone;
  for (int copy = 0; copy < copies && outcome == Outcome::kDone; ++copy) {
    int fd = STDIN_FILENO;
    if (argc == 7) {
      fd = open(argv[6], O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        Message("ERROR:", "cannot open %s: %s", filter::Quoted(argv[6], 512).c_str(), strerror(errno));
        return 1;
      }
    }
    if (copies > 1) Message("INFO:", "copy %d of %d", copy + 1, copies);
    outcome = job.PrintDocument(fd);
    if (fd != STDIN_FILENO) close(fd);
  }
  // The pages that were whole make a complete stream, whatever ended the job.
  bool finished = job.Finish();
  if (outcome == Outcome::kCancelled) {
    Message("INFO:", "job cancelled after %d pages", job.PagesSent());
    return 0;
  }
  if (outcome == Outcome::kFailed || !finished) return 1;
  Message("INFO:", "%d pages sent", job.PagesSent());
  return 0;
}
