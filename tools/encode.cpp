// The job driver: a thin loop over the public C API, as a printer driver
// would run it. Open, accept the settings, then per page: page setup, one
// producing call per raster line, each list written out and acknowledged,
// and a flush (or a form feed) at the end.
#include "encode.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "inkband/output.h"
#include "encode_input.h"
#include "page_source.h"
#include "progress.h"
#include "sample_page.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace inkband::tool {

namespace {

constexpr int kMaxFieldWidth = 32767;
constexpr int kMaxBlockLength = 65535;
constexpr int kNoMemoryRetries = 3;

void SetField(JobSettings* s, int offset, int value) {
  s->bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  s->bytes[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

JobSettings MakeSettings(const ModeSettings& m, bool formFeed, int lineWidth) {
  JobSettings s{};
  SetField(&s, INKBAND_SETTINGS_MEDIA_CODE, m.media);
  SetField(&s, INKBAND_SETTINGS_COLOR_MODE, m.colorMode);
  SetField(&s, INKBAND_SETTINGS_FORM_FEED_FLAG, formFeed ? 1 : 0);
  SetField(&s, INKBAND_SETTINGS_GRADATION_CODE, m.gradation);
  SetField(&s, INKBAND_SETTINGS_INK_SET_CODE, m.inkSet);
  SetField(&s, INKBAND_SETTINGS_COLOR_PLANES_ONLY, m.colorPlanesOnly);
  SetField(&s, INKBAND_SETTINGS_MEDIA_VARIANT, m.variant);
  SetField(&s, INKBAND_SETTINGS_LINE_WIDTH, lineWidth);
  return s;
}

std::string StatusText(StatusWord status) {
  char buf[64];
  const char* name = "unknown status";
#define INKBAND_STATUS_NAME(n, v) \
  if (status == (v)) name = #n;
  INKBAND_STATUS_LIST(INKBAND_STATUS_NAME)
#undef INKBAND_STATUS_NAME
  std::snprintf(buf, sizeof buf, "status 0x%04X, %s", static_cast<unsigned>(status), name);
  return buf;
}

// Counts, over the bytes written, what the summary reports: pages, bands
// sent, skipped bands. The module's output is well-formed, so this needs
// only the command framing; a band is one raster block per selected plane.
class StreamCounter {
 public:
  void Feed(const uint8_t* p, size_t n) {
    bytes_ += static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) Byte(p[i]);
  }
  int64_t bytes() const { return bytes_; }
  int64_t bandsSent() const { return bandsSent_; }
  int64_t skipBands() const { return skipBands_; }

 private:
  static constexpr uint8_t kEsc = 0x1B;
  static constexpr uint8_t kFormFeed = 0x0C;
  static constexpr size_t kHeader = 5;

  void Byte(uint8_t b) {
    if (fill_ < kHeader) {
      // A bare form-feed byte stands alone; everything else is framed.
      if (fill_ == 0 && b == kFormFeed) {
        blocksInBand_ = 0;
        return;
      }
      header_[fill_++] = b;
      if (fill_ == kHeader) {
        dataLeft_ = static_cast<size_t>(header_[3] | header_[4] << 8);
        dataFill_ = 0;
        if (dataLeft_ == 0) Command();
      }
      return;
    }
    if (dataFill_ < sizeof data_) data_[dataFill_] = b;
    ++dataFill_;
    if (--dataLeft_ == 0) Command();
  }

  void Command() {
    const uint8_t letter = header_[0] == kEsc ? header_[2] : 0;
    const size_t length = static_cast<size_t>(header_[3] | header_[4] << 8);
    fill_ = 0;
    if (letter == 'F') {
      if (++blocksInBand_ >= selection_) {
        ++bandsSent_;
        blocksInBand_ = 0;
      }
      return;
    }
    blocksInBand_ = 0;
    if (letter == 'L') selection_ = length > 0 ? length : 1;
    if (letter == 'e' && length == 2) skipBands_ += data_[0] << 8 | data_[1];
  }

  uint8_t header_[kHeader] = {};
  size_t fill_ = 0;
  uint8_t data_[2] = {};
  size_t dataFill_ = 0;
  size_t dataLeft_ = 0;
  size_t selection_ = 1;
  size_t blocksInBand_ = 0;
  int64_t bytes_ = 0;
  int64_t bandsSent_ = 0;
  int64_t skipBands_ = 0;
};

// The job's context; closed on every path.
class Context {
 public:
  Context() = default;
  ~Context() { OutputClose(&ctx_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  OutputContext** handle() { return &ctx_; }

 private:
  OutputContext* ctx_ = nullptr;
};

// The output: a file, removed again when the job fails, or stdout.
class Sink {
 public:
  Sink(const ToolIo& io, const std::string& path)
      : io_(io), path_(path), toStdout_(path == "-"), name_(toStdout_ ? "stdout" : path) {}
  ~Sink() {
    if (file_ == nullptr || file_ == io_.out) return;
    std::fclose(file_);
    if (!kept_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  bool Open(std::string* error) {
    if (toStdout_) {
      file_ = io_.out;
#if defined(_WIN32)
      _setmode(_fileno(file_), _O_BINARY);
#endif
      return true;
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) *error = path_ + ": " + std::strerror(errno);
    return file_ != nullptr;
  }
  bool Write(const OutputList* list, std::string* error) {
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      const OutputEntry& e = list->entries[i];
      if (std::fwrite(e.data, 1, e.length, file_) != e.length) {
        *error = Name() + ": " + std::strerror(errno);
        return false;
      }
      counter_.Feed(e.data, e.length);
    }
    return true;
  }
  bool Close(std::string* error) {
    const bool ok = std::fflush(file_) == 0;
    if (!ok) *error = Name() + ": " + std::strerror(errno);
    if (ok && file_ != io_.out) {
      const bool closed = std::fclose(file_) == 0;
      file_ = nullptr;
      if (!closed) {
        *error = Name() + ": " + std::strerror(errno);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        return false;
      }
    }
    kept_ = ok;
    return ok;
  }
  const std::string& Name() const { return name_; }
  const StreamCounter& counter() const { return counter_; }

 private:
  const ToolIo& io_;
  std::string path_;
  bool toStdout_;
  std::string name_;
  std::FILE* file_ = nullptr;
  bool kept_ = false;
  StreamCounter counter_;
};

// Runs one export that produces a list, repeating it when memory ran out
// (the module then changed nothing), writes the list and acknowledges it.
template <typename Call>
bool Produce(Context& ctx, Sink& sink, const char* what, Call call, std::string* error) {
  OutputList* list = nullptr;
  StatusWord status = call(&list);
  for (int i = 0; status == StatusNoMemory && i < kNoMemoryRetries; ++i) status = call(&list);
  if (INKBAND_FAILED(status)) {
    *error = std::string(what) + " failed (" + StatusText(status) + ")";
    return false;
  }
  if (!sink.Write(list, error)) return false;
  status = OutputCompleteThree(ctx.handle(), 0);
  if (INKBAND_FAILED(status)) {
    *error = std::string("OutputCompleteThree after ") + what + " failed (" + StatusText(status) + ")";
    return false;
  }
  return true;
}

// The raster lines of one page, each produced, written and acknowledged.
bool RunPage(Context& ctx, Sink& sink, const ModeInfo& mode, PageSource& source, Progress& progress,
             int64_t* done, int pageNumber, int pageCount, EncodeStats* stats, std::string* error) {
  const int width = source.Width();
  std::vector<uint8_t> levels[kMaxInputPlanes];
  std::vector<uint8_t> packed[kMaxInputPlanes];
  uint8_t* rows[kMaxInputPlanes] = {};
  for (int i = 0; i < mode.inputPlaneCount; ++i) {
    levels[i].resize(static_cast<size_t>(width));
    packed[i].resize(static_cast<size_t>(PackedBytes(width, mode.input[i].bitsPerPixel)));
    rows[i] = levels[i].data();
  }

  for (int y = 0; y < source.Height(); ++y) {
    // One raster line: every plane packed at its depth, the whole width as
    // the pixel range (no margins).
    source.Row(y, rows);
    if (!source.Good(error)) return false;
    RasterLine line{};
    line.lineNumber = y;
    for (int i = 0; i < mode.inputPlaneCount; ++i) {
      PackRow(levels[i].data(), width, mode.input[i].bitsPerPixel, packed[i].data());
      line.planeLines[i].data = packed[i].data();
      line.planeLines[i].width = static_cast<int16_t>(width);
      stats->inputBytes += static_cast<int64_t>(packed[i].size());
    }
    auto call = [&](OutputList** list) { return OutputProduceThree(ctx.handle(), &line, list); };
    if (!Produce(ctx, sink, "OutputProduceThree", call, error)) {
      *error += " on line " + std::to_string(y) + " of page " + std::to_string(pageNumber);
      return false;
    }
    ++stats->lines;
    progress.Update(++*done, pageNumber, pageCount);
  }
  return true;
}

// The job through the module: settings once, then per page a page setup,
// its lines and a flush (form-feed mode: a form feed, and one flush at the
// end of the job).
bool RunJob(const EncodeRequest& request, EncodeInput& input, Sink& sink, Progress& progress, EncodeStats* stats,
            std::string* error) {
  const ModeInfo& mode = request.mode;
  const bool formFeed = request.formFeedLines > 0;
  Context ctx;
  const JobSettings settings = MakeSettings(mode.settings, formFeed, input.FirstWidth());
  StatusWord status = OutputOpen(ctx.handle());
  if (INKBAND_FAILED(status)) {
    *error = "OutputOpen failed (" + StatusText(status) + ")";
    return false;
  }
  status = OutputInitTwo(ctx.handle(), &settings, INKBAND_SETTINGS_SIZE);
  if (INKBAND_FAILED(status)) {
    *error = "the module refused the job settings of mode " + std::to_string(mode.entry) + " (" + StatusText(status) + ")";
    return false;
  }
  int64_t done = 0;
  auto flush = [&](OutputList** list) { return OutputFlushThree(ctx.handle(), list); };
  auto formFeedCall = [&](OutputList** list) { return OutputFormFeedThree(ctx.handle(), list, request.formFeedLines); };
  for (int pageNumber = 1;; ++pageNumber) {
    std::unique_ptr<PageSource> source;
    std::string pageName;
    if (!input.NextPage(&source, &pageName, error)) return false;
    if (source == nullptr) break;
    const JobSettings page = formFeed ? settings : MakeSettings(mode.settings, false, source->Width());
    status = OutputInitPart(ctx.handle(), &page);
    for (int r = 0; status == StatusNoMemory && r < kNoMemoryRetries; ++r) status = OutputInitPart(ctx.handle(), &page);
    if (INKBAND_FAILED(status)) {
      *error = "OutputInitPart failed for " + pageName + " (" + StatusText(status) + ")";
      return false;
    }
    if (!RunPage(ctx, sink, mode, *source, progress, &done, pageNumber, input.KnownPages(), stats, error)) {
      return false;
    }
    const bool ended = formFeed ? Produce(ctx, sink, "OutputFormFeedThree", formFeedCall, error)
                                : Produce(ctx, sink, "OutputFlushThree", flush, error);
    if (!ended) {
      *error += " at the end of page " + std::to_string(pageNumber);
      return false;
    }
    const int pageLines = formFeed ? request.formFeedLines : source->Height();
    stats->bands += (pageLines + mode.linesPerBand - 1) / mode.linesPerBand;
    ++stats->pages;
  }
  if (formFeed && !Produce(ctx, sink, "OutputFlushThree", flush, error)) {
    *error += " at the end of the job";
    return false;
  }
  return true;
}

void PrintSummary(const ToolIo& io, const EncodeRequest& request, const Sink& sink, const EncodeStats& s) {
  const ModeInfo& m = request.mode;
  std::fprintf(io.err, "inkband: wrote %s: %d page%s, mode %d (layout %d: %s), %s%s\n", sink.Name().c_str(),
               s.pages, s.pages == 1 ? "" : "s", m.entry, m.layout, PlaneSummary(m).c_str(),
               request.planeImages ? "plane images as given"
               : request.halftone == HalftoneMethod::kOrdered ? "ordered dither"
                                                               : "error diffusion",
               request.formFeedLines > 0 ? ", form-feed mode" : "");
  std::fprintf(io.err, "  bands:  %s in all, %s sent, %s skipped\n", Grouped(s.bands).c_str(),
               Grouped(s.bandsSent).c_str(), Grouped(s.bands - s.bandsSent).c_str());
  const int64_t ratio10 = s.outputBytes > 0 ? (s.inputBytes * 10 + s.outputBytes / 2) / s.outputBytes : 0;
  std::fprintf(io.err, "  bytes:  %s in, %s out, ratio %lld.%lld:1\n", Grouped(s.inputBytes).c_str(),
               Grouped(s.outputBytes).c_str(), static_cast<long long>(ratio10 / 10),
               static_cast<long long>(ratio10 % 10));
  std::fprintf(io.err, "  time:   %lld.%03lld s\n", static_cast<long long>(s.milliseconds / 1000),
               static_cast<long long>(s.milliseconds % 1000));
}

}  // namespace

int MaxLineWidth(const ModeInfo& mode) {
  // A band block holds linesPerBand records of at most B + B / 64 + 4 bytes
  // each, B being the plane's line buffer (the packed line plus one byte),
  // behind a 5-byte header; its length field is 16 bits.
  auto fits = [&mode](int width) {
    for (int p = 0; p < mode.outputPlaneCount; ++p) {
      const int64_t b = (static_cast<int64_t>(width) * mode.output[p].bitsPerPixel + 7) / 8 + 1;
      if (5 + mode.linesPerBand * (b + b / 64 + 4) > kMaxBlockLength) return false;
    }
    return true;
  };
  int lo = 0, hi = kMaxFieldWidth;
  if (fits(hi)) return hi;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return lo;
}

int RunEncode(const EncodeRequest& request, const ToolIo& io, EncodeStats* statsOut) {
  const auto started = std::chrono::steady_clock::now();
  const ModeInfo& mode = request.mode;
  const bool formFeed = request.formFeedLines > 0;
  std::string error;

  // Everything the command line names is checked before a byte is written.
  EncodeInput input;
  if (const int code = input.Open(request, io, &error); code != kExitOk) {
    Say(io, "%s", error.c_str());
    return code;
  }
  if (formFeed && request.formFeedLines % mode.linesPerBand != 0 && !request.quiet) {
    const int first = request.formFeedLines / mode.linesPerBand * mode.linesPerBand;
    Say(io, "note: lines %d to %d of every page lie in a band that reaches the form-feed length (%d lines); "
            "that band is not sent",
        first, request.formFeedLines - 1, request.formFeedLines);
  }

  Sink sink(io, request.output);
  if (!sink.Open(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  EncodeStats stats;
  Progress progress(io, request.quiet, input.KnownLines());

  if (!RunJob(request, input, sink, progress, &stats, &error)) {
    progress.Finish();
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  progress.Finish();
  if (!sink.Close(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }

  // The summary.
  stats.bandsSent = sink.counter().bandsSent();
  stats.skipBands = sink.counter().skipBands();
  stats.outputBytes = sink.counter().bytes();
  stats.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started).count();
  if (!request.quiet) PrintSummary(io, request, sink, stats);
  if (statsOut != nullptr) *statsOut = stats;
  return kExitOk;
}

}  // namespace inkband::tool
