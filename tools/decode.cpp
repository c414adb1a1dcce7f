// Decode and check, streaming: a first pass over the stream gathers its
// facts and settles the mode; then each page is read for its extent and
// read again for each picture drawn from it. Nothing of the job is held,
// only the band being read and the picture being drawn.
#include "decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "ink_use.h"
#include "line_values.h"
#include "packed_pixels.h"
#include "image_io.h"
#include "preview_image.h"
#include "mode_inference.h"
#include "output_file.h"
#include "progress.h"
#include "stream_facts.h"
#include "stream_scan.h"
#include "stream_summary.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
// Plain fseek takes a long, which is 32 bits on Windows, so an offset past 2 GB needs a call with
// a 64-bit one. The other branch gets the same from fseeko and its off_t.
#define INKBAND_FSEEK _fseeki64
#else
#define INKBAND_FSEEK fseeko
#endif

namespace inkband::tool {

namespace rd = inkband_reader;
namespace fs = std::filesystem;

namespace {

// 1,048,576 bytes: ReadPages reports progress once per step, not once per event.
constexpr size_t kProgressStep = size_t{1} << 20;

// --- The input -------------------------------------------------------------

// Where a page begins: its first event and the band height in force there
// for the parser.
struct PagePosition {
  size_t offset = 0;
  // A scanner that starts in mid-stream has not seen the earlier commands, so it must be handed
  // this value. The defaults, offset 0 and height 0, describe the start of the stream and serve
  // for the first page.
  int parserLinesPerBand = 0;
};

// A read of the stream that runs on from page to page: a scanner over one
// of the input's handles, and the event that began the next page when the
// last read stopped there.
struct Cursor {
  std::unique_ptr<rd::EventScanner> scanner;
  // Valid only while hasPending is true. The scanner is already past this event, so dropping it
  // would lose the first command of the next page.
  rd::Event pending;
  bool hasPending = false;
};

// The stream as a seekable file: a regular file as it is, anything else
// (stdin, a pipe, a device) copied to a temporary file first.
class StreamFile {
 public:
  ~StreamFile() {
    // Both handles are closed before the spool file is removed, because Windows does not normally
    // delete a file that is still open. The error_code form of remove reports a failure through ec
    // instead of throwing from the destructor.
    if (second_ != nullptr) std::fclose(second_);
    if (file_ != nullptr && own_) std::fclose(file_);
    if (!spool_.empty()) {
      std::error_code ec;
      fs::remove(spool_, ec);
    }
  }

  // On success file_ is a readable handle on the whole stream, path_ names a file that Again can
  // open a second time, and size_ is the length in bytes. A named regular file is used directly.
  // Stdin is spooled even when it is redirected from a file, since there is no path to reopen.
  bool Open(const std::string& path, const ToolIo& io, std::string* error) {
    name_ = path == "-" ? "stdin" : path;
    std::FILE* in = io.in;
    if (path != "-") {
      in = std::fopen(path.c_str(), "rb");
      if (in == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
      }
      struct stat st {};
      if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) {
        file_ = in;
        own_ = true;
        path_ = path;
        size_ = static_cast<int64_t>(st.st_size);
        return true;
      }
    } else {
#if defined(_WIN32)
      // Text mode on Windows would turn CR LF pairs into LF and stop at a Ctrl-Z byte, which would
      // corrupt binary data.
      _setmode(_fileno(in), _O_BINARY);
#endif
    }
    // Spool: the passes need to read the stream more than once.
    std::string why;
    std::error_code ec;
    // path_ takes the spool's name so that Again works the same way for spooled and direct input;
    // a non-empty spool_ also tells the destructor that there is a file to delete.
    file_ = CreateTempFile(fs::temp_directory_path(ec).string(), "stream", true, &spool_, &why);
    own_ = true;
    path_ = spool_;
    if (file_ == nullptr) {
      *error = "a temporary copy of " + name_ + ": " + why;
      // io.in belongs to the caller, so only a handle opened here is closed, on this path and
      // after the copy alike.
      if (in != io.in) std::fclose(in);
      return false;
    }
    char buf[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
      ok = std::fwrite(buf, 1, n, file_) == n;
      size_ += static_cast<int64_t>(n);
    }
    // The error flag has to be read before the handle is closed. Without it a read error would
    // look like a normal end of input, since fread returns 0 for both.
    const bool readFailed = std::ferror(in) != 0;
    if (in != io.in) std::fclose(in);
    // The flush does two jobs: a full disk may show up only when buffered bytes are written out,
    // and the second handle opened by Again sees only what has left this handle's buffer.
    if (readFailed || !ok || std::fflush(file_) != 0) {
      *error = (readFailed ? name_ : "a temporary copy of " + name_) + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // A cursor at the start of the stream, on the main handle.
  Cursor Start() {
    // The cursor shares file_ and its position, so a new Start ends the use of an earlier cursor.
    // ScanJob leaves the handle at the end of the stream; rewind moves it back and clears the
    // end-of-file flag before the next pass.
    std::rewind(file_);
    Cursor c;
    c.scanner = std::make_unique<rd::EventScanner>(file_);
    return c;
  }
  // A cursor over [from, to) of the stream, on a handle of its own, so
  // that a page can be read again while the main read runs on.
  bool Again(const PagePosition& from, size_t to, Cursor* cursor, std::string* error) {
    // The second handle is opened once and then moved for each reread. Cursors from Again share
    // its position, so only one can be in use at a time; Draw keeps to this by finishing its read
    // before it returns.
    if (second_ == nullptr) second_ = std::fopen(path_.c_str(), "rb");
    if (second_ == nullptr || INKBAND_FSEEK(second_, static_cast<int64_t>(from.offset), SEEK_SET) != 0) {
      *error = name_ + ": " + std::strerror(errno);
      return false;
    }
    // The scanner gets the absolute start offset as well as the handle, so it can count in stream
    // offsets rather than from the page's start, and the band height that was in force there.
    cursor->scanner = std::make_unique<rd::EventScanner>(second_, from.offset, from.parserLinesPerBand, to);
    cursor->hasPending = false;
    return true;
  }

  std::FILE* file() const { return file_; }
  int64_t size() const { return size_; }
  const std::string& name() const { return name_; }

 private:
  std::FILE* file_ = nullptr;
  std::FILE* second_ = nullptr;
  bool own_ = false;
  std::string path_;
  std::string spool_;
  std::string name_;
  int64_t size_ = 0;
};

// --- Reading -----------------------------------------------------------------

// What a read found. Errors are the stream's, at their offsets.
struct ReadOutcome {
  rd::ReadError error;
  bool readFailed = false;
  // When set, the cursor holds the next page's first event, and the next call with the same cursor
  // goes on from it.
  bool more = false;       // onePage: another page follows at `next`
  PagePosition next;
};

// Reads from the cursor to the end of the stream or (with `onePage`) to
// the start of the next page. Every event goes to `onEvent` before the
// replay takes it, every step to `onStep` after; `onPage` is told of each
// page start.
ReadOutcome ReadPages(Cursor& cursor, int layout, bool onePage,
                      const std::function<void(const rd::Event&)>& onEvent,
                      const std::function<void(rd::ReplayStep, const rd::BandReplay&)>& onStep,
                      const std::function<void(const rd::Event&)>& onPage, Progress* progress) {
  ReadOutcome outcome;
  rd::EventScanner& scanner = *cursor.scanner;
  // Each call starts with a fresh replay, so with onePage no replay state passes from one page to
  // the next; only the scanner and the pending event carry over.
  rd::BandReplay replay(layout);
  rd::Event event;
  bool started = false;
  size_t shown = 0;
  while (true) {
    // An event put back by the last call comes before anything new from the scanner, which keeps
    // the events in stream order.
    if (cursor.hasPending) {
      event = std::move(cursor.pending);
      cursor.hasPending = false;
    } else if (!scanner.Next(&event)) {
      break;
    }
    if (replay.StartsPage(event)) {
      // The first page start of a call opens the page being read, so only a second one stops it.
      // Without `started`, a call that begins with the pending page start would put it back at
      // once and never advance.
      if (onePage && started) {
        outcome.more = true;
        outcome.next = {event.offset, scanner.linesPerBand()};
        cursor.pending = std::move(event);
        cursor.hasPending = true;
        return outcome;
      }
      started = true;
      // onPage runs before onEvent for the same event, so a caller can reset its page figures
      // first and then count the starting event as part of the new page.
      if (onPage) onPage(event);
    }
    if (onEvent) onEvent(event);
    rd::ReplayStep step;
    // The event is moved into the replay here, which is why onEvent has to see it earlier. A
    // refused event ends the read at once and onStep is not called for it.
    if (!replay.Take(std::move(event), &step)) {
      outcome.error = replay.error();
      return outcome;
    }
    if (onStep) onStep(step, replay);
    if (progress != nullptr && scanner.offset() - shown >= kProgressStep) {
      shown = scanner.offset();
      progress->Update(static_cast<int64_t>(shown), 0, 0);
    }
  }
  outcome.readFailed = scanner.readFailed();
  outcome.error = scanner.error();
  // The end-of-stream check runs only if the scanner stopped without an error. Otherwise a stream
  // that broke off would be blamed on the replay's unfinished state instead of on the error that
  // came first.
  if (outcome.error.reason == rd::ErrorReason::kNone && !outcome.readFailed && !replay.Finish(scanner.offset())) {
    outcome.error = replay.error();
  }
  return outcome;
}

// --- Values ----------------------------------------------------------------

// --- Pictures ----------------------------------------------------------------

// One picture of a page, drawn band by band in stream order: the preview
// (PreviewImage), or one plane's values.
class Canvas {
 public:
  enum class Kind { kPreview, kPlane, kInputPlane };

  // Only the preview uses `scale`; a plane image is full size with one byte per pixel. The Canvas
  // keeps a reference to `mode`, so the mode must outlive it, as the Decoder's mode_ does.
  Canvas(const ModeInfo& mode, Kind kind, int plane, int width, int64_t lines, int scale)
      : mode_(mode), kind_(kind), plane_(plane), lines_(lines), line_(mode, width) {
    if (kind == Kind::kPreview) {
      preview_ = std::make_unique<PreviewImage>(mode, width, lines, scale);
      return;
    }
    image_.channels = 1;
    // An image is at least 1 x 1, so an empty page still gives a picture. With 0 lines, Band
    // returns before it draws and the single row stays 0.
    image_.width = std::max(1, width);
    image_.height = static_cast<int>(std::max<int64_t>(1, lines));
    image_.pixels.assign(static_cast<size_t>(image_.width) * static_cast<size_t>(image_.height), 0);
  }

  void Band(const rd::BandReplay& band) {
    const int lpb = band.linesPerBand();
    for (int row = 0; row < lpb; ++row) {
      const int64_t y = band.band() * lpb + row;
      // Rows only go down the page, so once one is past the last line the rest of the band is too.
      // This happens when --height cuts a page short or its last band reaches below it.
      if (y >= lines_) return;
      // Load has to come first: the calls on line_ below all read the row it has just unpacked.
      const int extent = line_.Load(band, row);
      // Counts lines, not pixels: a row with ink beyond the width adds 1 however much of it is
      // cut.
      cut_ += line_.TakeBeyond() ? 1 : 0;
      if (preview_) {
        misfits_ += line_.Misfits(extent);
        // Entries past the mode's plane count stay null. The pointers refer to line_'s current
        // row, so they are handed over before the next Load.
        const uint8_t* values[kMaxOutputPlanes] = {};
        for (int p = 0; p < mode_.outputPlaneCount; ++p) values[p] = line_.Row(p);
        preview_->AddLine(y, values, extent);
      } else {
        uint8_t* out = image_.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image_.width);
        for (int x = 0; x < extent; ++x) {
          const int v = kind_ == Kind::kInputPlane ? line_.SplitValue(plane_, x) : line_.Value(plane_, x);
          // kNoSplitValue means that the pixel has no input value to give back; it is drawn as 0,
          // the same as a pixel that was never sent.
          out[x] = static_cast<uint8_t>(v == kNoSplitValue ? 0 : v);
        }
      }
    }
  }

  // A page header or form feed inside the strip: a red line across.
  void Mark(int64_t band, int linesPerBand) {
    if (preview_) preview_->Mark(band * linesPerBand);
  }

  // A plane image is moved out, not copied, so call this once, after the last band.
  Image Finish() { return preview_ ? preview_->Finish() : std::move(image_); }
  int64_t misfits() const { return misfits_; }
  int64_t cutLines() const { return cut_; }

 private:
  const ModeInfo& mode_;
  Kind kind_;
  int plane_;
  int64_t lines_;
  LineValues line_;
  std::unique_ptr<PreviewImage> preview_;
  Image image_;
  int64_t misfits_ = 0;
  int64_t cut_ = 0;
};

// Writes the image as PNG (see EncodePng: previews tagged sRGB, plane
// images untagged).
bool WritePngTo(std::FILE* f, const Image& image) {
  // An empty result counts as a failure, and a short write does too, so true means that fwrite
  // took every byte. Some may still sit in the FILE's buffer.
  const std::vector<uint8_t> png = EncodePng(image);
  return !png.empty() && std::fwrite(png.data(), 1, png.size(), f) == png.size();
}

// PREVIEW.png for page 1, PREVIEW-2.png for page 2, and so on.
std::string PagePath(const std::string& path, size_t page) {
  if (page == 0) return path;
  // `page` counts from 0 and the names from 1: index 1 of out/a.png gives out/a-2.png. The folder
  // is split off first, so the number goes into the file name only.
  const fs::path p(path);
  return (p.parent_path() / (p.stem().string() + "-" + std::to_string(page + 1) + p.extension().string())).string();
}

// The smallest --scale at which a page's preview fits the pixel budget.
int ScaleThatFits(int width, int64_t lines) {
  // Doubling finds a scale that fits, then a binary search covers the gap back to the last one
  // that failed. If 4 is too fine and 8 fits, the search runs over 5 to 8. The sizes round up as
  // in DrawPage, so the scale named in the error message is accepted there.
  for (int s = 1;; s *= 2) {
    if (((width + s - 1) / s) * ((lines + s - 1) / s) <= kMaxPreviewPixels) {
      int lo = s / 2 + 1, hi = s;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (((width + mid - 1) / mid) * ((lines + mid - 1) / mid) <= kMaxPreviewPixels) hi = mid;
        else lo = mid + 1;
      }
      return hi;
    }
  }
}

void ReportError(const ToolIo& io, const std::string& name, const rd::ReadError& e) {
  Say(io, "%s: malformed stream at %s: %s", name.c_str(), OffsetText(e.offset).c_str(), rd::ErrorName(e.reason));
}

// --- The command ---------------------------------------------------------------

class Decoder {
 public:
  Decoder(const DecodeRequest& request, const ToolIo& io)
      : request_(request), io_(io), outputs_(io, {request.input}) {}

  // The steps depend on each other: ScanJob fills job_ and values_, SettleMode picks mode_ from
  // them, and Check and Decode use all three. The file is read from the start again after the
  // scan.
  int Run() {
    if (int code = CheckOutputs(); code != kExitOk) return code;
    std::string error;
    if (!in_.Open(request_.input, io_, &error)) return Fail(error);
    name_ = in_.name();
    if (in_.size() == 0) {
      Say(io_, "%s: empty: no stream to %s", name_.c_str(), request_.checkOnly ? "check" : "decode");
      return kExitFailure;
    }
    if (int code = ScanJob(); code != kExitOk) return code;
    if (int code = SettleMode(); code != kExitOk) return code;
    return request_.checkOnly ? Check() : Decode();
  }

 private:
  // With the preview going to stdout, the text moves to stderr so that it can't mix with the PNG
  // bytes.
  std::FILE* report() const { return request_.preview == "-" && !request_.checkOnly ? io_.err : io_.out; }
  bool talk() const { return !request_.quiet && !request_.json; }

  int Fail(const std::string& error) {
    Say(io_, "%s", error.c_str());
    return kExitFailure;
  }

  // Outputs are refused before the input is opened: one that names the
  // input, or a format the extension doesn't name.
  int CheckOutputs() {
    if (request_.checkOnly) return kExitOk;
    if (request_.preview != "-" && LowerExtension(request_.preview) != "png") {
      Say(io_, "%s: the preview is written as PNG; name it NAME.png (or - for stdout)", request_.preview.c_str());
      return kExitUsage;
    }
    // Compared before anything is opened, since writing the preview over the input would destroy
    // the stream that later pages are still read from.
    if (const std::string clash = OutputNamesInput(request_.preview, {request_.input}); !clash.empty()) {
      Say(io_, "%s", clash.c_str());
      return kExitUsage;
    }
    if (!request_.planesDir.empty() && request_.input != "-" && SameFile(request_.planesDir, request_.input)) {
      Say(io_, "the planes folder %s is the input", request_.planesDir.c_str());
      return kExitUsage;
    }
    return kExitOk;
  }

  // Pass 1: every event, checked against the page model; the job's facts.
  int ScanJob() {
    Progress progress(io_, request_.quiet, in_.size());
    auto onEvent = [this](const rd::Event& e) {
      if (request_.verbose && !request_.json) PrintEvent(report(), e);
      rd::AddEvent(e, &job_);
    };
    // Only this pass fills values_, the histogram that the mode is judged by; ReadPage passes a
    // null one.
    auto onStep = [this](rd::ReplayStep step, const rd::BandReplay& replay) { rd::AddStep(step, replay, &job_, values_.get()); };
    auto onPage = [this](const rd::Event&) { rd::StartPage(&job_); };
    Cursor cursor = in_.Start();
    // No mode is settled yet, so the replay runs with layout 0; ReadPage uses the mode's own
    // layout.
    const ReadOutcome out = ReadPages(cursor, 0, false, onEvent, onStep, onPage, &progress);
    progress.Finish();
    if (out.readFailed) return Fail(name_ + ": " + std::strerror(errno));
    if (out.error.reason != rd::ErrorReason::kNone) {
      // An unknown byte at offset 0 means that not even the first command was recognized, so the
      // message says that the file is probably of another kind instead of pointing at a fault
      // inside it.
      if (out.error.offset == 0 && out.error.reason == rd::ErrorReason::kUnknownByte) {
        Say(io_, "%s: not a printer stream: malformed stream at %s: %s", name_.c_str(), OffsetText(0).c_str(),
            rd::ErrorName(out.error.reason));
      } else {
        ReportError(io_, name_, out.error);
      }
      return kExitFailure;
    }
    return kExitOk;
  }

  // The mode: the one given, if the stream fits it; otherwise the one the
  // stream describes.
  int SettleMode() {
    // Worked out even when a mode is given, because the hint below and the candidates list of the
    // JSON report both use it.
    readings_ = InferReadings(job_, *values_);
    if (request_.modeGiven) {
      mode_ = request_.mode;
      std::string why;
      const std::string hint = readings_.empty() ? "no print mode reads it"
                                                 : "it reads as " + ModeText(readings_[0].mode) + " (drop --mode, or give --mode " +
                                                       std::to_string(readings_[0].mode.entry) + ")";
      // A structure that doesn't fit ends the run, while values that don't fit only leave a hint
      // behind: Check then fails if it counts such pixels, and DrawPage warns about them.
      if (!StructureFits(mode_, job_, &why)) {
        Say(io_, "%s: not a stream of mode %d: %s; %s", name_.c_str(), mode_.entry, why.c_str(), hint.c_str());
        return kExitFailure;
      }
      // Values the planes can't hold are counted by check and shown as full
      // ink by decode.
      if (!ValuesFit(mode_, job_, *values_, &why)) valuesHint_ = why + "; " + hint;
      return kExitOk;
    }
    if (readings_.empty()) {
      std::string why;
      ModeInfo fallback;
      // Mode 26 is not used to read the stream. It only gives ModeFits something definite to test
      // against, so that the message can carry a concrete reason.
      DescribeMode(26, &fallback);
      ModeFits(fallback, job_, *values_, &why);
      Say(io_, "%s: no print mode reads this stream (mode 26: %s)", name_.c_str(), why.c_str());
      return kExitFailure;
    }
    // The first reading wins. Others that fit don't stop the run; they are listed on stderr with
    // the chosen one marked, unless the run is quiet.
    mode_ = readings_[0].mode;
    if (readings_.size() > 1 && !request_.quiet) {
      Say(io_, "%s: ambiguous: %zu readings fit the stream:", name_.c_str(), readings_.size());
      for (const Reading& r : readings_) {
        std::fprintf(io_.err, "  --mode %-5d %s%s\n", r.mode.entry, ModeText(r.mode).c_str(),
                     r.mode.entry == mode_.entry ? "  <- used" : "");
      }
      std::fprintf(io_.err, "  the stream does not carry its mode; give --mode N to choose\n");
    }
    return kExitOk;
  }

  // Pass 2 of one page: its extent and figures.
  // With `countInk` the page's ink use is counted as well (the pictures'
  // reads of a page skip it).
  bool ReadPage(Cursor& cursor, const PagePosition& at, PageReport* page, ReadOutcome* out,
                const std::function<void(rd::ReplayStep, const rd::BandReplay&)>& draw, bool countInk = true) {
    *page = PageReport{};
    page->offset = at.offset;
    rd::PlaneFormat planes[kMaxOutputPlanes];
    InkPlanesOf(mode_, planes);
    rd::InkCounter ink(mode_.layout, planes);
    auto onPage = [page](const rd::Event& e) {
      page->hasSetup = e.kind == rd::EventKind::kSetup;
      rd::StartPage(&page->facts);
    };
    auto onEvent = [page](const rd::Event& e) { rd::AddEvent(e, &page->facts); };
    auto onStep = [&](rd::ReplayStep step, const rd::BandReplay& replay) {
      rd::AddStep(step, replay, &page->facts, nullptr);
      // Overwritten at each step, so the report shows the band height in force at the page's last
      // step.
      page->linesPerBand = replay.linesPerBand();
      // The list is capped so that a page with very many marks can't grow the report; JsonFacts
      // prints its figure from the facts, not from this list.
      if (step == rd::ReplayStep::kMark && page->marks.size() < kListedMarks) page->marks.push_back(replay.mark());
      if (countInk && step == rd::ReplayStep::kBand) ink.AddBand(replay);
      if (draw) draw(step, replay);
    };
    *out = ReadPages(cursor, mode_.layout, true, onEvent, onStep, onPage, nullptr);
    if (out->readFailed) {
      Say(io_, "%s: %s", name_.c_str(), std::strerror(errno));
      return false;
    }
    if (out->error.reason != rd::ErrorReason::kNone) {
      ReportError(io_, name_, out->error);
      return false;
    }
    {
      int64_t longest = 0;
      for (size_t i = 0; i < rd::kInkCount; ++i) {
        const int p = rd::PlaneOfInk(mode_.layout, static_cast<rd::Ink>(i));
        // Planes can differ in depth, so lengths are compared in pixels, not bytes: 300 bytes at 2
        // bits are 1,200 pixels, and so are 150 bytes at 1 bit. An ink that the layout has no
        // plane for gives a negative index and is skipped.
        if (p >= 0) longest = std::max<int64_t>(longest, static_cast<int64_t>(page->facts.longestLine[i]) * (8 / mode_.output[p].bitsPerPixel));
      }
      // A width or height given in the request replaces the measured one on every page. Otherwise
      // the longest line sets the width, so nothing can be cut off at the right.
      page->width = request_.width > 0 ? request_.width : static_cast<int>(longest);
      page->lines = request_.height > 0 ? request_.height : page->facts.lines;
    }
    if (countInk) {
      // Take needs the page's area, so it comes after the width and lines are settled. Adding to
      // jobInk_ only on counted reads keeps a page from entering the total again for each picture
      // drawn from it.
      page->ink = ink.Take(static_cast<int64_t>(page->width) * page->lines);
      jobInk_.Add(page->ink);
    }
    return true;
  }

  void PrintHeader() {
    if (talk()) PrintStreamHeader(report(), name_, job_, mode_);
  }

  void PrintFooter() {
    if (!talk()) return;
    // jobInk_ is complete only after the last page has been read, so this has to follow the page
    // loop.
    std::fprintf(report(), "summary:\n%s", SummaryText(job_, &jobInk_).c_str());
    std::fflush(report());
  }

  int Check() {
    PrintHeader();
    if (request_.json) StartJson();
    Cursor cursor = in_.Start();
    // Starts at offset 0, which matches the cursor from Start; each later value comes from where
    // the last read stopped.
    PagePosition at;
    int64_t misfits = 0;
    Progress progress(io_, request_.quiet || request_.json, job_.pages);
    for (int64_t index = 0;; ++index) {
      PageReport page;
      ReadOutcome out;
      int64_t pageMisfits = 0;
      // The values of every line a record holds (a page's width plays no
      // part: a value is checked wherever it was sent).
      auto check = [&](rd::ReplayStep step, const rd::BandReplay& replay) {
        if (step == rd::ReplayStep::kBand) pageMisfits += BandMisfits(replay);
      };
      if (!ReadPage(cursor, at, &page, &out, check)) return kExitFailure;
      misfits += pageMisfits;
      // The page numbers are held at INT32_MAX before the cast, since the counters are 64-bit and
      // Progress is given ints here.
      progress.Update(index + 1, static_cast<int>(std::min<int64_t>(index + 1, INT32_MAX)),
                      static_cast<int>(std::min<int64_t>(job_.pages, INT32_MAX)));
      if (talk()) {
        progress.Finish();
        PrintPage(report(), static_cast<size_t>(index), page);
      }
      if (request_.json) JsonPage(index, page, pageMisfits);
      if (!out.more) break;
      at = out.next;
    }
    progress.Finish();
    // Closed before the misfit result is acted on, so a stream that fails only on its values still
    // gives a complete JSON document.
    if (request_.json) EndJson(misfits);
    PrintFooter();
    if (misfits > 0) {
      Say(io_, "%s: %s pixels hold values that the planes of mode %d can't (%s): %s", name_.c_str(),
          Grouped(misfits).c_str(), mode_.entry, PlaneSummary(mode_).c_str(),
          valuesHint_.empty() ? "is this the stream's mode?" : valuesHint_.c_str());
      return kExitFailure;
    }
    if (!request_.quiet && !request_.json) {
      Say(io_, "%s: well-formed, %s", name_.c_str(),
          (Grouped(job_.pages) + (job_.pages == 1 ? " page" : " pages")).c_str());
    }
    return kExitOk;
  }

  // Misfit values of a band's lines: every pixel a record holds. Outside
  // the six-plane layout a value fits or not on its own, so a byte is
  // looked up whole; the six-plane pairs are unpacked pixel by pixel.
  int64_t BandMisfits(const rd::BandReplay& band) {
    if (mode_.layout != 4) {
      // Built at the first band and kept for the whole run, which holds because mode_ no longer
      // changes once SettleMode is done.
      if (!misfitTable_) {
        misfitTable_ = std::make_unique<std::array<std::array<uint8_t, 256>, kMaxOutputPlanes>>();
        for (int p = 0; p < mode_.outputPlaneCount; ++p) {
          const int bits = mode_.output[p].bitsPerPixel;
          for (int b = 0; b < 256; ++b) {
            const uint8_t byte = static_cast<uint8_t>(b);
            int n = 0;
            // Each entry is the number of pixels in that byte that are too high for the plane.
            // With 2 bits and 3 levels the values 0 to 2 fit, so 0xE4, which holds 3, 2, 1 and 0,
            // counts 1, and 0xFF counts 4.
            for (int x = 0; x < 8 / bits; ++x) n += PixelAt(&byte, x, bits) >= mode_.output[p].levels ? 1 : 0;
            (*misfitTable_)[static_cast<size_t>(p)][static_cast<size_t>(b)] = static_cast<uint8_t>(n);
          }
        }
      }
      int64_t n = 0;
      for (size_t k = 0; k < band.blocks().size(); ++k) {
        const int p = rd::PlaneOfInk(mode_.layout, band.selection()[k]);
        // A plane whose levels use up its bits, such as 4 levels in 2 bits, can't hold a bad
        // value, so its bytes need not be visited.
        if (mode_.output[p].levels >= 1 << mode_.output[p].bitsPerPixel) continue;  // every value fits
        const auto& table = (*misfitTable_)[static_cast<size_t>(p)];
        for (const rd::LineRecord& r : band.blocks()[k].records) {
          for (const uint8_t b : r.bytes) n += table[b];
        }
      }
      return n;
    }
    int64_t widest = 0;
    for (size_t k = 0; k < band.blocks().size(); ++k) {
      const int p = rd::PlaneOfInk(mode_.layout, band.selection()[k]);
      for (const rd::LineRecord& r : band.blocks()[k].records) {
        // Measured from the records themselves, not from the page width, so that values beyond
        // --width are checked too. A record of 100 bytes at 2 bits makes 400 pixels.
        widest = std::max<int64_t>(widest, static_cast<int64_t>(r.bytes.size()) * (8 / mode_.output[p].bitsPerPixel));
      }
    }
    // The line buffer is kept between bands and replaced only when a wider one comes, so its width
    // never shrinks.
    if (checkLine_ == nullptr || checkWidth_ < widest) {
      checkWidth_ = static_cast<int>(std::max<int64_t>(widest, checkWidth_));
      checkLine_ = std::make_unique<LineValues>(mode_, checkWidth_);
    }
    int64_t n = 0;
    for (int row = 0; row < band.linesPerBand(); ++row) n += checkLine_->Misfits(checkLine_->Load(band, row));
    return n;
  }

  int Decode() {
    if (job_.pages == 0) {
      Say(io_, "%s: the stream holds no page; nothing to show", name_.c_str());
      return kExitFailure;
    }
    // Checked before any page is read again, because each picture means another read of its page
    // and another output file.
    if (job_.pages > request_.maxPages) {
      Say(io_, "%s: the stream holds %s pages; decode draws at most %s (--max-pages N raises the limit)",
          name_.c_str(), Grouped(job_.pages).c_str(), Grouped(request_.maxPages).c_str());
      return kExitFailure;
    }
    if (request_.preview == "-" && job_.pages > 1) {
      Say(io_, "%s: the stream holds %s pages, but stdout takes one picture; give -o NAME.png", name_.c_str(),
          Grouped(job_.pages).c_str());
      return kExitUsage;
    }
    PrintHeader();
    Progress progress(io_, request_.quiet, job_.pages);
    Cursor cursor = in_.Start();
    PagePosition at;
    std::vector<std::string> written;
    int64_t cut = 0;
    for (int64_t index = 0;; ++index) {
      PageReport page;
      ReadOutcome out;
      if (!ReadPage(cursor, at, &page, &out, nullptr)) return kExitFailure;
      if (talk()) PrintPage(report(), static_cast<size_t>(index), page);
      std::string error;
      // A page ends where the next begins, and the last one at the end of the stream. Pages
      // starting at 0 and 5,000 in a stream of 9,000 bytes are drawn from [0, 5000) and [5000,
      // 9000).
      const size_t end = out.more ? out.next.offset : static_cast<size_t>(in_.size());
      if (!DrawPage(at, end, page, static_cast<size_t>(index), &written, &cut, &error)) return Fail(error);
      progress.Update(index + 1, static_cast<int>(index + 1), static_cast<int>(job_.pages));
      if (!out.more) break;
      at = out.next;
    }
    progress.Finish();
    PrintFooter();
    if (cut > 0) {
      Say(io_, "warning: %s lines hold ink beyond --width %s; it is not shown", Grouped(cut).c_str(),
          Grouped(request_.width).c_str());
    }
    std::string error;
    // The outputs are committed together after the last page, so an error on a later page returns
    // before this point. The "wrote" lines wait in `written` for the same reason: they are printed
    // only once the commit has succeeded.
    if (!outputs_.CommitAll(&error)) return Fail(error);
    if (!request_.quiet) {
      for (const std::string& line : written) Say(io_, "%s", line.c_str());
    }
    return kExitOk;
  }

  // Draws one picture of a page by reading the page again.
  bool Draw(const PagePosition& at, size_t end, Canvas* canvas) {
    PageReport ignored;
    ReadOutcome out;
    auto draw = [canvas](rd::ReplayStep step, const rd::BandReplay& replay) {
      if (step == rd::ReplayStep::kBand) canvas->Band(replay);
      if (step == rd::ReplayStep::kMark) canvas->Mark(replay.mark().band, replay.linesPerBand());
    };
    Cursor cursor;
    std::string error;
    if (!in_.Again(at, end, &cursor, &error)) {
      Say(io_, "%s", error.c_str());
      return false;
    }
    // Goes through ReadPage again with ink counting off, so the page is replayed just as in the
    // main read without changing jobInk_. Its report is thrown away.
    return ReadPage(cursor, at, &ignored, &out, draw, false);
  }

  bool WriteImage(const std::string& target, const Image& image, std::string* error) {
    OutputFile* file = outputs_.Add(target, error);
    if (file == nullptr) return false;
    if (!WritePngTo(file->file(), image)) {
      *error = file->Name() + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool DrawPage(const PagePosition& at, size_t end, const PageReport& page, size_t index, std::vector<std::string>* written,
                int64_t* cut, std::string* error) {
    // Rounds up so that a last partial row or column is kept: 1,001 pixels at scale 4 give (1001 +
    // 3) / 4 = 251.
    const int64_t w = (page.width + request_.scale - 1) / request_.scale;
    const int64_t h = (page.lines + request_.scale - 1) / request_.scale;
    // Tested before the Canvas is made, so an oversized page is refused without allocating its
    // picture.
    if (w * h > kMaxPreviewPixels) {
      *error = "page " + Grouped(static_cast<long long>(index + 1)) + " is " + Grouped(page.width) + " x " +
               Grouped(page.lines) + " pixels; its preview would be " + Grouped(w) + " x " + Grouped(h) +
               " pixels, more than the " + Grouped(kMaxPreviewPixels) + " a preview may have: give --scale " +
               Grouped(ScaleThatFits(page.width, page.lines)) + " or more";
      return false;
    }
    Canvas preview(mode_, Canvas::Kind::kPreview, 0, page.width, page.lines, request_.scale);
    if (!Draw(at, end, &preview)) return false;
    const int64_t misfits = preview.misfits();
    *cut += preview.cutLines();
    const std::string path = request_.preview == "-" ? "-" : PagePath(request_.preview, index);
    if (!WriteImage(path, preview.Finish(), error)) return false;
    if (misfits > 0) {
      Say(io_, "warning: page %s: %s pixels hold values that the planes of mode %d can't; shown as full ink",
          Grouped(static_cast<long long>(index + 1)).c_str(), Grouped(misfits).c_str(), mode_.entry);
    }
    written->push_back("wrote " + (path == "-" ? std::string("stdout") : path) + " (" + Grouped(w) + " x " + Grouped(h) +
                       " pixels" + (request_.scale > 1 ? ", scale 1/" + Grouped(request_.scale) : "") + ")");
    if (request_.planesDir.empty()) return true;

    // Planes are drawn at full size whatever --scale is, so they need a limit of their own. The
    // minimum of 1 each way mirrors the Canvas constructor, which makes images of at least 1 x 1.
    if (static_cast<int64_t>(std::max(page.width, 1)) * std::max<int64_t>(page.lines, 1) > kMaxPlanePixels) {
      *error = "page " + Grouped(static_cast<long long>(index + 1)) + " is " + Grouped(page.width) + " x " +
               Grouped(page.lines) + " pixels, more than the " + Grouped(kMaxPlanePixels) + " a plane image may have";
      return false;
    }
    std::error_code ec;
    fs::create_directories(request_.planesDir, ec);
    if (ec) {
      *error = request_.planesDir + ": " + ec.message();
      return false;
    }
    const std::string prefix = "page" + std::to_string(index + 1) + "-";
    // Each plane is drawn by its own read of the page, so only one picture is held at a time, at
    // the price of more reading. Six output planes and three input planes make ten rereads with
    // the preview.
    for (int p = 0; p < mode_.outputPlaneCount; ++p) {
      Canvas plane(mode_, Canvas::Kind::kPlane, p, page.width, page.lines, 1);
      if (!Draw(at, end, &plane)) return false;
      const std::string target = (fs::path(request_.planesDir) / (prefix + mode_.output[p].name + ".png")).string();
      if (!WriteImage(target, plane.Finish(), error)) return false;
    }
    // The six-plane layout also gets the caller's three planes back, which
    // `inkband encode --planes` takes as they are.
    for (int d = 0; mode_.layout == 4 && d < mode_.inputPlaneCount; ++d) {
      Canvas plane(mode_, Canvas::Kind::kInputPlane, d, page.width, page.lines, 1);
      if (!Draw(at, end, &plane)) return false;
      const std::string target = (fs::path(request_.planesDir) / (prefix + "input-" + mode_.input[d].name + ".png")).string();
      if (!WriteImage(target, plane.Finish(), error)) return false;
    }
    // Said once, on the last page, although the folder gets files from every page.
    if (index + 1 == static_cast<size_t>(job_.pages)) written->push_back("wrote the planes to " + request_.planesDir);
    return true;
  }

  // --- check --json ---------------------------------------------------------

  void StartJson() {
    std::FILE* out = io_.out;
    std::fprintf(out, "{\n  \"stream\": %s,\n  \"bytes\": %lld,\n", JsonString(name_).c_str(),
                 static_cast<long long>(job_.bytes));
    std::fprintf(out, "  \"mode\": {\"entry\": %d, \"layout\": %d, \"inferred\": %s, \"planes\": [", mode_.entry,
                 mode_.layout, request_.modeGiven ? "false" : "true");
    for (int p = 0; p < mode_.outputPlaneCount; ++p) {
      std::fprintf(out, "%s{\"name\": \"%s\", \"levels\": %d, \"bitsPerPixel\": %d}", p ? ", " : "", mode_.output[p].name,
                   mode_.output[p].levels, mode_.output[p].bitsPerPixel);
    }
    std::fputs("]},\n  \"candidates\": [", out);
    for (size_t i = 0; i < readings_.size(); ++i) std::fprintf(out, "%s%d", i ? ", " : "", readings_[i].mode.entry);
    std::fputs("],\n  \"pages\": [", out);
  }

  // Writes members without the braces around them, so that a page and the totals can share it. The
  // caller has opened the object and adds more after it, which is why no comma ends the text.
  void JsonFacts(std::FILE* out, const rd::StreamFacts& f) {
    // The figures for formFeeds and formFeedBytes have different sources: the first is the marks
    // counter, the second the number of kFormFeed events, so they need not be equal.
    auto count = [&f](rd::EventKind k) { return static_cast<long long>(f.count[static_cast<size_t>(k)]); };
    std::fprintf(out,
                 "\"bytes\": %lld, \"lineBytes\": %lld, \"bandsSent\": %lld, \"bandsSkipped\": %lld, "
                 "\"skipCommands\": %lld, \"rasterBlocks\": %lld, \"emptyBlocks\": %lld, \"lineRecords\": %lld, "
                 "\"formFeeds\": %lld, \"formFeedBytes\": %lld, \"selections\": {",
                 static_cast<long long>(f.bytes), static_cast<long long>(f.lineBytes),
                 static_cast<long long>(f.bandsSent), static_cast<long long>(f.bandsSkipped),
                 count(rd::EventKind::kSkip), count(rd::EventKind::kRasterBlock), static_cast<long long>(f.emptyBlocks),
                 static_cast<long long>(f.lineRecords), static_cast<long long>(f.marks), count(rd::EventKind::kFormFeed));
    bool first = true;
    for (const auto& [letters, n] : f.selections) {
      std::fprintf(out, "%s%s: %lld", first ? "" : ", ", JsonString(SelectionText(letters)).c_str(),
                   static_cast<long long>(n));
      first = false;
    }
    std::fputs("}", out);
  }

  void JsonPage(int64_t index, const PageReport& page, int64_t misfits) {
    std::FILE* out = io_.out;
    // The comma goes before every page but the first, so the list needs no knowledge of which page
    // is last.
    std::fprintf(out, "%s\n    {\"page\": %lld, \"offset\": %zu, \"setup\": %s, \"width\": %d, \"lines\": %lld, "
                      "\"linesPerBand\": %d, \"misfits\": %lld, ",
                 index ? "," : "", static_cast<long long>(index + 1), page.offset, page.hasSetup ? "true" : "false",
                 page.width, static_cast<long long>(page.lines), page.linesPerBand, static_cast<long long>(misfits));
    JsonFacts(out, page.facts);
    std::fprintf(out, ", \"ink\": %s}", InkUseJson(page.ink).c_str());
  }

  void EndJson(int64_t misfits) {
    std::FILE* out = io_.out;
    std::fputs("\n  ],\n  \"totals\": {", out);
    std::fprintf(out, "\"pages\": %lld, ", static_cast<long long>(job_.pages));
    JsonFacts(out, job_);
    std::fprintf(out, ", \"ink\": %s", InkUseJson(jobInk_).c_str());
    // Only misfits decide this, since a stream with a scan or page-model error has already ended
    // the run before EndJson is reached.
    std::fprintf(out, "},\n  \"wellFormed\": %s\n}\n", misfits == 0 ? "true" : "false");
    std::fflush(out);
  }

  // Held by reference, like io_, so both must outlive the Decoder; RunDecode ensures this by
  // keeping it to a single call.
  const DecodeRequest& request_;
  const ToolIo& io_;
  OutputSet outputs_;
  StreamFile in_;
  std::string name_;
  rd::StreamFacts job_;
  rd::InkUse jobInk_;  // the pages' ink use added up, as they are read
  std::unique_ptr<rd::ValueHistogram> values_ = std::make_unique<rd::ValueHistogram>();
  std::vector<Reading> readings_;
  ModeInfo mode_;
  // Set only when a mode was given and its planes can't hold the stream's values; while it is
  // empty, Check asks whether the mode is the right one.
  std::string valuesHint_;
  std::unique_ptr<LineValues> checkLine_;
  std::unique_ptr<std::array<std::array<uint8_t, 256>, kMaxOutputPlanes>> misfitTable_;
  // The width in pixels that checkLine_ was built for; the two are changed together.
  int checkWidth_ = 0;
};

}  // namespace

int RunDecode(const DecodeRequest& request, const ToolIo& io) {
  // A local object, so that each way out of Run closes the input handles and removes a spooled
  // copy through the StreamFile destructor.
  Decoder decoder(request, io);
  return decoder.Run();
}

}  // namespace inkband::tool
