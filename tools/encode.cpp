// The job driver: every page handed row by row to the render library's job
// writer, which separates and halftones the rows for the print mode and
// runs them through the module's public C API (the same path as the CUPS
// filter and the printer application); the stream it hands out goes to a
// temporary file that is put in place when the whole job succeeded.
#include "encode.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "inkband/render.h"
#include "encode_input.h"
#include "output_file.h"
#include "page_source.h"
#include "stream_facts.h"
#include "stream_scan.h"
#include "stream_summary.h"
#include "progress.h"
#include "sample_page.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace inkband::tool {

namespace {

// The output: a temporary file beside the target (or, for stdout, in the
// temporary folder), put in place only when the whole job succeeded.
class Sink : public render::StreamSink {
 public:
  Sink(const ToolIo& io, const std::string& path) : file_(io, path) {}

  bool Open(std::string* error) { return file_.Open(error); }
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (std::fwrite(data, 1, length, file_.file()) != length) {
      *error = Name() + ": " + std::strerror(errno);
      return false;
    }
    bytes_ += static_cast<int64_t>(length);
    return true;
  }
  // The stream as written, for the summary: read back before the commit.
  bool Flush(std::string* error) {
    if (std::fflush(file_.file()) == 0) return true;
    *error = Name() + ": " + std::strerror(errno);
    return false;
  }
  const std::string& TempPath() const { return file_.TempPath(); }
  bool Close(std::string* error) { return file_.Commit(error); }
  const std::string& Name() const { return file_.Name(); }
  int64_t bytes() const { return bytes_; }

 private:
  OutputFile file_;
  int64_t bytes_ = 0;
};

// One page: begun at its whole size, its rows down to the last with ink
// handed over, the rest of its input read, and ended (a flush, or in
// form-feed mode a form feed).
bool RunPage(render::JobWriter& job, PageSource& page, Progress& progress, int64_t* done, int pageNumber,
             int pageCount, std::string* error) {
  if (!job.BeginPage(page.Width(), page.Height(), error)) return false;
  const int inked = page.InkedRows();
  for (int y = 0; y < inked; ++y) {
    if (!page.PutRow(&job, error)) return false;
    progress.Update(++*done, pageNumber, pageCount);
  }
  if (!page.Finish(error)) return false;
  *done += page.Height() - inked;
  progress.Update(*done, pageNumber, pageCount);
  return job.EndPage(error);
}

// The job through the render library: one job for all pages, ended by
// Finish() (form-feed mode: one flush at the end of the job).
bool RunJob(const EncodeRequest& request, const render::RenderSettings& separation, EncodeInput& input, Sink& sink,
            Progress& progress, EncodeStats* stats, std::string* error) {
  const ModeInfo& mode = request.mode;
  render::RenderSettings settings = separation;
  settings.mode = mode;
  settings.halftone = request.halftone;
  settings.formFeedLines = request.formFeedLines;
  settings.threads = request.threads;
  std::unique_ptr<render::JobWriter> job = render::OpenJob(settings, &sink, error);
  if (job == nullptr) return false;
  int64_t done = 0;
  for (int pageNumber = 1;; ++pageNumber) {
    std::unique_ptr<PageSource> source;
    std::string pageName;
    if (!input.NextPage(&source, &pageName, error)) return false;
    if (source == nullptr) break;
    if (!RunPage(*job, *source, progress, &done, pageNumber, input.KnownPages(), error)) return false;
    const int pageLines = request.formFeedLines > 0 ? request.formFeedLines : source->Height();
    stats->bands += (pageLines + mode.linesPerBand - 1) / mode.linesPerBand;
  }
  if (!job->Finish(error)) return false;
  const render::JobStats figures = job->Stats();
  stats->pages = figures.pages;
  stats->lines = figures.lines;
  stats->inputBytes = figures.inputBytes;
  return true;
}

// The stream's figures and its ink use (each page's share of its inked
// extent), read back from what was written with the reader that check and
// decode use, so that all three say the same.
bool StreamFiguresOf(const std::string& path, const ModeInfo& mode, inkband_reader::StreamFacts* facts,
                     inkband_reader::InkUse* ink) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  inkband_reader::EventScanner scanner(f);
  inkband_reader::BandReplay replay;
  inkband_reader::Event event;
  inkband_reader::PlaneFormat planes[render::kMaxOutputPlanes];
  InkPlanesOf(mode, planes);
  inkband_reader::InkCounter counter(mode.layout, planes);
  bool ok = true, inPage = false;
  auto endPage = [&] {
    if (inPage) ink->Add(counter.Take(counter.InkedArea()));
  };
  while (ok && scanner.Next(&event)) {
    if (replay.StartsPage(event)) {
      endPage();
      inPage = true;
      inkband_reader::StartPage(facts);
    }
    inkband_reader::AddEvent(event, facts);
    inkband_reader::ReplayStep step;
    ok = replay.Take(std::move(event), &step);
    if (ok) inkband_reader::AddStep(step, replay, facts, nullptr);
    if (ok && step == inkband_reader::ReplayStep::kBand) counter.AddBand(replay);
  }
  endPage();
  ok = ok && scanner.error().reason == inkband_reader::ErrorReason::kNone && !scanner.readFailed();
  std::fclose(f);
  return ok;
}

void PrintSummary(const ToolIo& io, const EncodeRequest& request, const Sink& sink, const EncodeStats& s,
                  const inkband_reader::StreamFacts* figures, const inkband_reader::InkUse* ink) {
  const ModeInfo& m = request.mode;
  std::fprintf(io.err, "%s: wrote %s: %s, mode %d (layout %d: %s), %s%s%s\n", ProgramName().c_str(),
               sink.Name().c_str(), (Grouped(s.pages) + (s.pages == 1 ? " page" : " pages")).c_str(), m.entry,
               m.layout, PlaneSummary(m).c_str(),
               request.planeImages ? "plane images as given"
               : request.halftone == render::HalftoneMethod::kOrdered ? "ordered dither"
                                                               : "error diffusion",
               request.formFeedLines > 0 ? ", form-feed mode" : "",
               request.profile.path.empty() ? "" : (", through " + request.profile.path).c_str());
  if (figures != nullptr) std::fputs(SummaryText(*figures, ink).c_str(), io.err);
  // What only the encoder knows: the pages' full size and the lines it
  // handed to the module.
  // The blank bands come from the stream's figures: without them (the
  // stream could not be read back) they are not guessed.
  const std::string unsent =
      figures != nullptr ? " (" + Grouped(s.bands - s.bandsSent - s.skipBands) + " blank at page ends, never sent)" : "";
  std::fprintf(io.err, "  encoder: %s bands in all%s, %s of raster lines handed in, ratio %s\n",
               Grouped(s.bands).c_str(), unsent.c_str(), (Grouped(s.inputBytes) + " bytes").c_str(),
               RatioText(s.inputBytes, s.outputBytes).c_str());
  std::fprintf(io.err, "  time: %s.%03lld s\n", Grouped(s.milliseconds / 1000).c_str(),
               static_cast<long long>(s.milliseconds % 1000));
}

int EncodeJob(const EncodeRequest& request, const ToolIo& io, const InputCopies& copies, EncodeStats* statsOut);

}  // namespace

int RunEncode(const EncodeRequest& given, const ToolIo& io, EncodeStats* statsOut) {
  // stdin and pipes are read from copies, which the image reader can seek in.
  InputCopies copies(io);
  EncodeRequest request = given;
  request.inputs.clear();
  std::string error;
  if (!copies.Prepare(given.inputs, &request.inputs, &error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  // The output is compared with the inputs as the user named them.
  if (const std::string clash = OutputNamesInput(given.output, given.inputs); !clash.empty()) {
    Say(io, "%s", clash.c_str());
    return kExitUsage;
  }
  return EncodeJob(request, io, copies, statsOut);
}

namespace {

int EncodeJob(const EncodeRequest& request, const ToolIo& io, const InputCopies& copies, EncodeStats* statsOut) {
  const auto started = std::chrono::steady_clock::now();
  const ModeInfo& mode = request.mode;
  const bool formFeed = request.formFeedLines > 0;
  std::string error;

  // Everything the command line names is checked before a byte is written:
  // the output profile first (its separation table is made once, here).
  render::RenderSettings separation;
  separation.mode = mode;
  if (!request.profile.path.empty() && !render::UseOutputProfile(request.profile, &separation, &error)) {
    Say(io, "--profile: %s", error.c_str());
    return kExitFailure;
  }
  EncodeInput input;
  if (const int code = input.Open(request, io, &error); code != kExitOk) {
    Say(io, "%s", copies.Unmap(error).c_str());
    return code;
  }
  if (formFeed && FormFeedRoom(request) != request.formFeedLines && !request.quiet) {
    Say(io, "note: a form-feed length of %s lines prints %s (whole bands of %d lines); lines %s to %s of the form "
            "are never sent",
        Grouped(request.formFeedLines).c_str(), Grouped(FormFeedRoom(request)).c_str(), mode.linesPerBand,
        Grouped(FormFeedRoom(request)).c_str(), Grouped(request.formFeedLines - 1).c_str());
  }

  // Nothing is opened when the output would overwrite an input, or when its
  // name says it is a picture: the stream is no image.
  static const char* const kNotAStream[] = {"png", "jpg", "jpeg", "ppm", "pgm", "pnm", "pbm", "pam", "tif",
                                            "tiff", "gif", "bmp", "webp", "pdf", "ps", "svg"};
  const std::string ext = request.output == "-" ? "" : LowerExtension(request.output);
  for (const char* bad : kNotAStream) {
    if (ext == bad) {
      Say(io, "%s: encode writes a printer stream, not .%s; name it NAME.prn (or - for stdout)",
          request.output.c_str(), bad);
      return kExitUsage;
    }
  }
  Sink sink(io, request.output);
  if (!sink.Open(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  EncodeStats stats;
  Progress progress(io, request.quiet, input.KnownLines());

  if (!RunJob(request, separation, input, sink, progress, &stats, &error)) {
    progress.Finish();
    Say(io, "%s", copies.Unmap(error).c_str());
    return kExitFailure;
  }
  progress.Finish();
  inkband_reader::StreamFacts figures;
  inkband_reader::InkUse ink;
  // The bands sent and skipped are the reader's figures of the stream as
  // written, the ones check and decode give for the same bytes.
  const bool haveFigures = sink.Flush(&error) && StreamFiguresOf(sink.TempPath(), mode, &figures, &ink);
  if (!sink.Close(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }

  // The summary.
  if (haveFigures) {
    stats.bandsSent = figures.bandsSent;
    stats.skipBands = figures.bandsSkipped;
  }
  stats.outputBytes = sink.bytes();
  stats.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started).count();
  if (!request.quiet) PrintSummary(io, request, sink, stats, haveFigures ? &figures : nullptr, haveFigures ? &ink : nullptr);
  if (statsOut != nullptr) *statsOut = stats;
  return kExitOk;
}

}  // namespace

}  // namespace inkband::tool
