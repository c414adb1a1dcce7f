// The job session: the conversation with the module through its public C
// API, as a printer driver holds it. Open and accept the settings once; per
// page a page setup, one producing call per raster line with every piece of
// its list written to the sink and the list acknowledged, and a flush (or a
// form feed) at the end. The rows' pixels become the module's planes in the
// pipeline (pipeline.cpp); with several threads a sender sends one block's
// rows through the module while the pipeline works on the next.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/ink_model.h"
#include "core/pipeline.h"
#include "core/pool.h"
#include "format.h"
#include "inkband/output.h"
#include "inkband/render.h"

namespace inkband::render {

namespace {

constexpr int kNoMemoryRetries = 3;

JobSettings MakeSettings(const ModeSettings& m, bool formFeed, int lineWidth) {
  const auto code = [](int value) { return static_cast<int16_t>(value); };
  return format::MakeSettingsRecord({code(m.media), code(m.colorMode), code(formFeed ? format::kFormFeedOn : 0),
                                     code(m.gradation), code(m.inkSet), code(m.colorPlanesOnly), code(m.variant),
                                     code(lineWidth)});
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

// Whether any of the bytes is `limit` (1..128) or more: eight bytes a
// word, each byte below 128 raised by 128 - limit reaches its top bit
// exactly when it is at least limit, with no carry into the next byte;
// a byte of 128 or more shows its top bit itself.
bool AnyAtLeast(const uint8_t* bytes, int count, int limit) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kTops = kOnes * 0x80;
  const uint64_t raise = kOnes * static_cast<uint64_t>(128 - limit);
  uint64_t seen = 0;
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    uint64_t v;
    std::memcpy(&v, bytes + x, 8);
    seen |= (((v & ~kTops) + raise) | v) & kTops;
  }
  for (; x < count; ++x) seen |= bytes[x] >= limit ? 1 : 0;
  return seen != 0;
}

class Writer final : public JobWriter {
 public:
  Writer(const RenderSettings& settings, StreamSink* sink) : settings_(settings), sink_(sink) {}
  ~Writer() override {
    StopSender();
    OutputClose(&ctx_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool Open(std::string* error) {
    const StatusWord opened = OutputOpen(&ctx_);
    if (INKBAND_FAILED(opened)) {
      *error = "the output module could not open a job (" + StatusText(opened) + ")";
      return false;
    }
    const JobSettings s = MakeSettings(mode().settings, formFeed(), 0);
    const StatusWord status = OutputInitTwo(&ctx_, &s, INKBAND_SETTINGS_SIZE);
    if (INKBAND_FAILED(status)) {
      *error = "the output module refused the job settings of mode " + std::to_string(mode().entry) + " (" +
               StatusText(status) + ")";
      return false;
    }
    int threads = settings_.threads;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    pipeline_ = std::make_unique<core::Pipeline>(settings_, threads, threads > 1 ? 2 : 1);
    if (threads > 1) sender_ = std::thread([this] { SenderLoop(); });
    return true;
  }

  bool BeginPage(int width, int height, std::string* error) override {
    if (!Usable(error)) return false;
    if (inPage_) return Fail("BeginPage: the page before was not ended", error);
    const int maxWidth = MaxLineWidth(mode());
    if (width < 1 || height < 1) {
      return Fail("a page of " + Grouped(width) + " x " + Grouped(height) + " pixels has nothing to print",
                  error);
    }
    if (width > maxWidth) {
      return Fail("a page " + Grouped(width) + " pixels wide is wider than mode " + std::to_string(mode().entry) +
                      " carries (" + Grouped(maxWidth) + " pixels)",
                  error);
    }
    if (formFeed()) {
      if (stats_.pages > 0 && width > firstWidth_) {
        return Fail("in form-feed mode no page may be wider than the first (" + Grouped(width) + " > " +
                        Grouped(firstWidth_) + " pixels)",
                    error);
      }
      // A form feed sends only the bands that end before its line count:
      // a band reaching it is dropped, so a page may take no more lines
      // than the whole bands within the form.
      const int band = mode().linesPerBand;
      const int room = settings_.formFeedLines / band * band;
      if (height > room) {
        return Fail("a page of " + Grouped(height) + " lines is longer than the " + Grouped(room) +
                        " lines a form-feed length of " + Grouped(settings_.formFeedLines) +
                        " lines prints (whole bands of " + std::to_string(band) + " lines)",
                    error);
      }
    }
    if (stats_.pages == 0) firstWidth_ = width;
    // Form-feed mode keeps the first page's buffers: every page is set up
    // with the first page's width.
    const JobSettings s = MakeSettings(mode().settings, formFeed(), formFeed() ? firstWidth_ : width);
    StatusWord status = OutputInitPart(&ctx_, &s);
    for (int r = 0; status == StatusNoMemory && r < kNoMemoryRetries; ++r) status = OutputInitPart(&ctx_, &s);
    if (INKBAND_FAILED(status)) {
      return Fail("the output module refused page " + std::to_string(stats_.pages + 1) + " (" + StatusText(status) +
                      ")",
                  error);
    }

    width_ = width;
    height_ = height;
    row_ = 0;
    inPage_ = true;
    pipeline_->BeginPage(width);
    return true;
  }

  bool PutRow(const uint8_t* pixels, PixelFormat format, std::string* error) override {
    if (!RowAllowed(error)) return false;
    if (pixels == nullptr) return Fail("PutRow: no pixels", error);
    if (format != PixelFormat::kGrey8 && format != PixelFormat::kRgb8 && format != PixelFormat::kCmyk8) {
      return Fail("PutRow: unknown pixel format", error);
    }
    return !pipeline_->Take(pixels, format) || SendBlock(error);
  }

  bool PutLevels(const uint8_t* const* levels, std::string* error) override {
    if (!RowAllowed(error)) return false;
    if (levels == nullptr) return Fail("PutLevels: no planes", error);
    if (!SendTaken(error)) return false;
    for (int i = 0; i < mode().inputPlaneCount; ++i) {
      const uint8_t* plane = levels[i];
      if (plane == nullptr) return Fail("PutLevels: no row for plane " + std::string(mode().input[i].name), error);
      // Eight values at a time first; only a row with a value too large
      // is searched for the first one.
      const int limit = mode().input[i].levels;
      if (!AnyAtLeast(plane, width_, limit)) continue;
      for (int x = 0; x < width_; ++x) {
        if (plane[x] >= limit) {
          return Fail("PutLevels: value " + std::to_string(plane[x]) + " at pixel " + std::to_string(x) +
                          " of row " + std::to_string(row_) + " is above plane " + mode().input[i].name + "'s " +
                          std::to_string(limit) + " levels (0 to " + std::to_string(limit - 1) + ")",
                      error);
        }
      }
    }
    const uint8_t* packed[kMaxInputPlanes] = {};
    pipeline_->PackLevels(levels, packed);
    if (!SendPacked(packed, row_, error)) return Broken();
    ++row_;
    return true;
  }

  bool EndPage(std::string* error) override {
    if (!Usable(error)) return false;
    if (!inPage_) return Fail("EndPage: no page was begun", error);
    if (!SendTaken(error)) return false;
    // Rows not given are blank: the module sends nothing for them.
    const bool ended =
        formFeed() ? Produce("OutputFormFeedThree",
                             [&](OutputList** list) {
                               return OutputFormFeedThree(&ctx_, list, settings_.formFeedLines);
                             },
                             error)
                   : Produce("OutputFlushThree", [&](OutputList** list) { return OutputFlushThree(&ctx_, list); },
                             error);
    if (!ended) {
      *error += " at the end of page " + std::to_string(stats_.pages + 1);
      return Broken();
    }
    inPage_ = false;
    ++stats_.pages;
    return true;
  }

  bool Finish(std::string* error) override {
    if (!Usable(error)) return false;
    if (inPage_) return Fail("Finish: the last page was not ended", error);
    if (formFeed() && stats_.pages > 0 &&
        !Produce("OutputFlushThree", [&](OutputList** list) { return OutputFlushThree(&ctx_, list); }, error)) {
      *error += " at the end of the job";
      return Broken();
    }
    OutputClose(&ctx_);
    finished_ = true;
    return true;
  }

  // The pool of a job with several threads.
  core::WorkerPool* Pool() { return sender_.joinable() ? &pipeline_->pool() : nullptr; }

  JobStats Stats() const override {
    if (sender_.joinable()) {
      std::unique_lock<std::mutex> lock(senderMutex_);
      senderDone_.wait(lock, [&] { return !senderBusy_; });
    }
    return stats_;
  }

 private:
  const ModeInfo& mode() const { return settings_.mode; }
  bool formFeed() const { return settings_.formFeedLines > 0; }

  bool Broken() {
    broken_ = true;
    return false;
  }
  bool Fail(const std::string& message, std::string* error) {
    *error = message;
    return false;
  }
  // A job that failed in the module or the sink takes no more calls: its
  // stream is incomplete and must not be handed on.
  bool Usable(std::string* error) {
    if (broken_) return Fail("the job failed before; its stream is incomplete", error);
    if (finished_) return Fail("the job is finished", error);
    return true;
  }
  bool RowAllowed(std::string* error) {
    if (!Usable(error)) return false;
    if (!inPage_) return Fail("no page was begun", error);
    const int taken = row_ + pipeline_->pending();
    if (taken >= height_) {
      return Fail("the page has " + std::to_string(height_) + " rows; row " + std::to_string(taken + 1) +
                      " is one too many",
                  error);
    }
    return true;
  }

  // Every row taken sent: the pipeline's block run, the sender idle.
  bool SendTaken(std::string* error) {
    if (pipeline_->pending() > 0 && !SendBlock(error)) return false;
    return WaitSender(error);
  }

  // The rows taken so far through the pipeline, then through the module in
  // order: on this thread, or handed to the sender once it is done with the
  // block before (the pipeline packs into the set the sender is not
  // reading).
  bool SendBlock(std::string* error) {
    const int n = pipeline_->Run(nextBuffer_);
    if (!sender_.joinable()) {
      for (int r = 0; r < n; ++r) {
        if (!SendBlockRow(0, r, row_, error)) return Broken();
        ++row_;
      }
      return true;
    }
    if (!WaitSender(error)) return false;
    {
      std::lock_guard<std::mutex> lock(senderMutex_);
      handed_ = {nextBuffer_, row_, n};
      senderBusy_ = true;
    }
    senderWake_.notify_one();
    nextBuffer_ ^= 1;
    row_ += n;
    return true;
  }
  bool SendBlockRow(int buffer, int r, int lineNumber, std::string* error) {
    const uint8_t* rows[kMaxInputPlanes] = {};
    for (int i = 0; i < mode().inputPlaneCount; ++i) rows[i] = pipeline_->Packed(buffer, r, i);
    return SendPacked(rows, lineNumber, error);
  }

  // The sender: sends the handed rows through the module and the sink
  // while the threads work on the next block. Only it touches the module
  // while it is busy.
  struct Handed {
    int buffer = 0, firstRow = 0, rows = 0;
  };
  void SenderLoop() {
    std::unique_lock<std::mutex> lock(senderMutex_);
    for (;;) {
      senderWake_.wait(lock, [&] { return senderStop_ || senderBusy_; });
      if (senderStop_) return;
      const Handed job = handed_;
      lock.unlock();
      std::string error;
      bool ok = true;
      pipeline_->WaitPacked(job.buffer);
      for (int r = 0; r < job.rows && ok; ++r) ok = SendBlockRow(job.buffer, r, job.firstRow + r, &error);
      lock.lock();
      if (!ok) senderError_ = error;
      senderBusy_ = false;
      senderDone_.notify_all();
    }
  }
  // Waits until the sender is idle; false with its error when it failed.
  bool WaitSender(std::string* error) {
    if (!sender_.joinable()) return true;
    std::unique_lock<std::mutex> lock(senderMutex_);
    senderDone_.wait(lock, [&] { return !senderBusy_; });
    if (senderError_.empty()) return true;
    *error = senderError_;
    return Broken();
  }
  void StopSender() {
    if (!sender_.joinable()) return;
    {
      std::unique_lock<std::mutex> lock(senderMutex_);
      senderDone_.wait(lock, [&] { return !senderBusy_; });
      senderStop_ = true;
    }
    senderWake_.notify_one();
    sender_.join();
  }

  // One raster line of packed planes through the module. The module may
  // write into the six-plane layout's line bytes, so they are the
  // pipeline's own buffers.
  bool SendPacked(const uint8_t* const* packed, int lineNumber, std::string* error) {
    RasterLine line{};
    line.lineNumber = lineNumber;
    for (int i = 0; i < mode().inputPlaneCount; ++i) {
      line.planeLines[i].data = const_cast<uint8_t*>(packed[i]);
      line.planeLines[i].width = static_cast<int16_t>(width_);
      stats_.inputBytes += static_cast<int64_t>(pipeline_->PackedBytes(i));
    }
    if (!Produce("OutputProduceThree",
                 [&](OutputList** list) { return OutputProduceThree(&ctx_, &line, list); }, error)) {
      *error += " on line " + std::to_string(lineNumber) + " of page " + std::to_string(stats_.pages + 1);
      return false;
    }
    ++stats_.lines;
    return true;
  }

  // Runs one export that produces a list, repeating it when memory ran out
  // (the module then changed nothing), writes every piece of the list to
  // the sink and acknowledges it.
  template <typename Call>
  bool Produce(const char* what, Call call, std::string* error) {
    OutputList* list = nullptr;
    StatusWord status = call(&list);
    for (int i = 0; status == StatusNoMemory && i < kNoMemoryRetries; ++i) status = call(&list);
    if (INKBAND_FAILED(status)) {
      *error = std::string(what) + " failed (" + StatusText(status) + ")";
      return false;
    }
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      const OutputEntry& e = list->entries[i];
      if (!sink_->Write(e.data, e.length, error)) return false;
      stats_.outputBytes += e.length;
    }
    status = OutputCompleteThree(&ctx_, 0);
    if (INKBAND_FAILED(status)) {
      *error = std::string("OutputCompleteThree after ") + what + " failed (" + StatusText(status) + ")";
      return false;
    }
    return true;
  }

  RenderSettings settings_;
  StreamSink* sink_;
  OutputContext* ctx_ = nullptr;
  std::unique_ptr<core::Pipeline> pipeline_;
  int nextBuffer_ = 0;
  // With several threads: the sender and what it was handed.
  std::thread sender_;
  mutable std::mutex senderMutex_;
  std::condition_variable senderWake_;
  mutable std::condition_variable senderDone_;
  Handed handed_;
  bool senderBusy_ = false, senderStop_ = false;
  std::string senderError_;
  // Rows sent or handed to the sender so far.
  int width_ = 0, height_ = 0, row_ = 0, firstWidth_ = 0;
  bool inPage_ = false, broken_ = false, finished_ = false;
  JobStats stats_;
};

}  // namespace

namespace core {
WorkerPool* PoolOf(JobWriter* job) {
  auto* writer = dynamic_cast<Writer*>(job);
  return writer != nullptr ? writer->Pool() : nullptr;
}
}  // namespace core

std::unique_ptr<JobWriter> OpenJob(const RenderSettings& settings, StreamSink* sink, std::string* error) {
  ModeInfo described;
  if (!DescribeMode(settings.mode.entry, &described) || !(described.settings == settings.mode.settings) ||
      described.layout != settings.mode.layout) {
    *error = "entry " + std::to_string(settings.mode.entry) + " is not a print mode (take the mode from "
             "ChooseMode or DescribeMode)";
    return nullptr;
  }
  if (sink == nullptr) {
    *error = "OpenJob: no stream sink";
    return nullptr;
  }
  if (!core::CheckInkModel(settings.ink, error)) return nullptr;
  if (settings.formFeedLines < 0) {
    *error = "the form-feed length must not be negative";
    return nullptr;
  }
  RenderSettings s = settings;
  s.mode = described;
  auto writer = std::make_unique<Writer>(s, sink);
  if (!writer->Open(error)) return nullptr;
  return writer;
}

}  // namespace inkband::render
