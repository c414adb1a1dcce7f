// The job writer: a thin loop over the module's public C API, as a printer
// driver runs it. Open and accept the settings once; per page a page setup,
// one producing call per raster line with every piece of its list written
// to the sink and the list acknowledged, and a flush (or a form feed) at
// the end.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/ink_model.h"
#include "core/pool.h"
#include "inkband/output.h"
#include "inkband/render.h"

namespace inkband::render {

namespace {

constexpr int kNoMemoryRetries = 3;
// Rows taken together when several threads work.
constexpr int kBlockRows = 64;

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
    separator_ = core::MakeSeparator(settings_);
    int threads = settings_.threads;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (threads > 1) {
      pool_ = std::make_unique<core::WorkerPool>(threads);
      for (int t = 0; t < threads; ++t) clones_.push_back(separator_->Clone());
      sender_ = std::thread([this] { SenderLoop(); });
    }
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
    const size_t w = static_cast<size_t>(width);
    halftoners_.clear();
    for (int i = 0; i < mode().inputPlaneCount; ++i) {
      ink_[i].assign(w, 0);
      levels_[i].assign(w, 0);
      packed_[i].assign(static_cast<size_t>(core::PackedBytes(width, mode().input[i].bitsPerPixel)), 0);
      halftoners_.push_back(core::MakeHalftoner(settings_.halftone, mode().input[i].levels, i, width));
      if (!pool_ && OverBlack()) {
        heldInk_[i].assign(w, 0);
        if (i == kBlack) heldBlack_.assign(w, 0);
      }
      if (pool_) {
        blockInk_[i].assign(w * kBlockRows, 0);
        blockLevels_[i].assign(w * kBlockRows, 0);
        for (auto& buffer : packedBlock_) buffer[i].assign(packed_[i].size() * kBlockRows, 0);
      }
    }
    if (pool_) block_.assign(w * 4 * kBlockRows, 0);
    pending_ = 0;
    held_ = false;
    return true;
  }

  bool PutRow(const uint8_t* pixels, PixelFormat format, std::string* error) override {
    if (!RowAllowed(error)) return false;
    if (pixels == nullptr) return Fail("PutRow: no pixels", error);
    if (format != PixelFormat::kGrey8 && format != PixelFormat::kRgb8 && format != PixelFormat::kCmyk8) {
      return Fail("PutRow: unknown pixel format", error);
    }
    if (pool_) {
      const size_t bytes = static_cast<size_t>(width_) * static_cast<size_t>(Channels(format));
      std::copy_n(pixels, bytes, block_.data() + static_cast<size_t>(pending_) * static_cast<size_t>(width_) * 4);
      formats_[pending_++] = format;
      return pending_ < kBlockRows || SendBlock(error);
    }
    uint16_t* ink[kMaxInputPlanes] = {};
    for (int i = 0; i < mode().inputPlaneCount; ++i) ink[i] = ink_[i].data();
    separator_->Row(pixels, format, width_, ink);
    core::PlaneRow rows[kMaxInputPlanes];
    int count = 0;
    if (OverBlack()) {
      // Black of this row and the colours of the row before over its
      // black, in one call: the four planes' loops run side by side
      // instead of black's alone. This row's colours wait for the next.
      const int y = row_ + (held_ ? 1 : 0);
      rows[count++] = {halftoners_[static_cast<size_t>(kBlack)].get(), y, ink[kBlack], nullptr,
                       levels_[kBlack].data()};
      if (held_) {
        for (int i = 0; i < kBlack; ++i) {
          rows[count++] = {halftoners_[static_cast<size_t>(i)].get(), row_, heldInk_[i].data(), heldBlack_.data(),
                           levels_[i].data()};
        }
      }
      core::HalftoneRows(rows, count, BlackSteps(), width_);
      if (held_ && !SendHeld(error)) return false;
      for (int i = 0; i < kBlack; ++i) std::swap(ink_[i], heldInk_[i]);
      std::swap(levels_[kBlack], heldBlack_);
      held_ = true;
      return true;
    } else {
      for (int i = 0; i < mode().inputPlaneCount; ++i) {
        rows[count++] = {halftoners_[static_cast<size_t>(i)].get(), row_, ink[i], nullptr, levels_[i].data()};
      }
    }
    core::HalftoneRows(rows, count, BlackSteps(), width_);
    return SendRow(error);
  }

  bool PutLevels(const uint8_t* const* levels, std::string* error) override {
    if (!RowAllowed(error)) return false;
    if (levels == nullptr) return Fail("PutLevels: no planes", error);
    if (!FinishHeld(error)) return false;
    if (pending_ > 0 && !SendBlock(error)) return false;
    if (!WaitSender(error)) return false;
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
    return SendLevels(levels, error);
  }

  bool EndPage(std::string* error) override {
    if (!Usable(error)) return false;
    if (!inPage_) return Fail("EndPage: no page was begun", error);
    if (!FinishHeld(error)) return false;
    if (pending_ > 0 && !SendBlock(error)) return false;
    if (!WaitSender(error)) return false;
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

  core::WorkerPool* Pool() { return pool_.get(); }

  JobStats Stats() const override {
    if (sender_.joinable()) {
      std::unique_lock<std::mutex> lock(senderMutex_);
      senderDone_.wait(lock, [&] { return !senderBusy_; });
    }
    return stats_;
  }

 private:
  const ModeInfo& mode() const { return settings_.mode; }
  // The four-ink layout's black plane, and whether the colour planes are
  // diffused over its levels (black first, then each colour).
  static constexpr int kBlack = 3;
  bool OverBlack() const { return mode().layout == 3 && settings_.halftone == HalftoneMethod::kDiffusion; }
  int BlackSteps() const { return mode().input[kBlack].levels - 1; }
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
    const int taken = row_ + pending_ + (held_ ? 1 : 0);
    if (taken >= height_) {
      return Fail("the page has " + std::to_string(height_) + " rows; row " + std::to_string(taken + 1) +
                      " is one too many",
                  error);
    }
    return true;
  }

  // The held row (its black done, its colours not yet): the colours of
  // the row before were just diffused into levels_, or are now.
  bool SendHeld(std::string* error) {
    const uint8_t* rows[kMaxInputPlanes] = {};
    for (int i = 0; i < kBlack; ++i) rows[i] = levels_[i].data();
    rows[kBlack] = heldBlack_.data();
    held_ = false;
    return SendLevels(rows, error);
  }
  bool FinishHeld(std::string* error) {
    if (!held_) return true;
    core::PlaneRow rows[kMaxInputPlanes];
    for (int i = 0; i < kBlack; ++i) {
      rows[i] = {halftoners_[static_cast<size_t>(i)].get(), row_, heldInk_[i].data(), heldBlack_.data(),
                 levels_[i].data()};
    }
    core::HalftoneRows(rows, kBlack, BlackSteps(), width_);
    return SendHeld(error);
  }

  // One raster line: every plane packed at its depth, the whole width as
  // the pixel range.
  bool SendRow(std::string* error) {
    const uint8_t* rows[kMaxInputPlanes] = {};
    for (int i = 0; i < mode().inputPlaneCount; ++i) rows[i] = levels_[i].data();
    return SendLevels(rows, error);
  }

  // The rows taken so far, separated, halftoned and packed by the threads
  // and sent in order. A row is a task: whichever thread is free takes the
  // next. Ordered dither: a row's every stage in one task. Error
  // diffusion: the rows are separated, then each plane is diffused by one
  // thread from its first row to its last, then the rows are packed.
  bool SendBlock(std::string* error) {
    const int n = pending_;
    pending_ = 0;
    const int planes = mode().inputPlaneCount;
    const size_t w = static_cast<size_t>(width_);
    const bool ordered = settings_.halftone == HalftoneMethod::kOrdered;
    // Packed into the buffer the sender is not reading, then handed to the
    // sender once it is done with the one before.
    auto& packed = packedBlock_[nextBuffer_];
    const auto pack = [&](int r) {
      for (int i = 0; i < planes; ++i) {
        const size_t bytes = packed_[i].size();
        core::PackRow(blockLevels_[i].data() + static_cast<size_t>(r) * w, width_, mode().input[i].bitsPerPixel,
                      packed[i].data() + static_cast<size_t>(r) * bytes);
      }
    };
    pool_->Run(n, [&](int r, int thread) {
      uint16_t* ink[kMaxInputPlanes] = {};
      for (int i = 0; i < planes; ++i) ink[i] = blockInk_[i].data() + static_cast<size_t>(r) * w;
      clones_[static_cast<size_t>(thread)]->Row(block_.data() + static_cast<size_t>(r) * w * 4, formats_[r], width_,
                                                 ink);
      if (!ordered) return;
      for (int i = 0; i < planes; ++i) {
        halftoners_[static_cast<size_t>(i)]->Row(row_ + r, ink[i], blockLevels_[i].data() + static_cast<size_t>(r) * w,
                                                 width_);
      }
      pack(r);
    });
    if (OverBlack()) {
      // Black on one thread and each colour on another, a colour's row
      // over black's levels of the same row as soon as black has done it:
      // the colours follow black row by row instead of waiting for the
      // whole block. Black is the first task, so whichever thread takes
      // it runs it while the colours wait, however few threads there are.
      std::atomic<int> blackRows{0};
      pool_->Run(kBlack + 1, [&](int task, int) {
        if (task == 0) {
          for (int r = 0; r < n; ++r) {
            const size_t at = static_cast<size_t>(r) * w;
            halftoners_[static_cast<size_t>(kBlack)]->Row(row_ + r, blockInk_[kBlack].data() + at,
                                                          blockLevels_[kBlack].data() + at, width_);
            blackRows.store(r + 1, std::memory_order_release);
          }
          return;
        }
        const int i = task - 1;
        for (int r = 0; r < n; ++r) {
          while (blackRows.load(std::memory_order_acquire) <= r) std::this_thread::yield();
          const size_t at = static_cast<size_t>(r) * w;
          halftoners_[static_cast<size_t>(i)]->RowOver(row_ + r, blockInk_[i].data() + at,
                                                       blockLevels_[kBlack].data() + at, BlackSteps(),
                                                       blockLevels_[i].data() + at, width_);
        }
      });
    } else if (!ordered) {
      pool_->Run(planes, [&](int i, int) {
        for (int r = 0; r < n; ++r) {
          halftoners_[static_cast<size_t>(i)]->Row(row_ + r, blockInk_[i].data() + static_cast<size_t>(r) * w,
                                                   blockLevels_[i].data() + static_cast<size_t>(r) * w, width_);
        }
      });
    }
    if (!ordered) pool_->Run(n, [&](int r, int) { pack(r); });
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
      for (int r = 0; r < job.rows && ok; ++r) {
        const uint8_t* rows[kMaxInputPlanes] = {};
        for (int i = 0; i < mode().inputPlaneCount; ++i) {
          rows[i] = packedBlock_[job.buffer][i].data() + static_cast<size_t>(r) * packed_[i].size();
        }
        ok = SendPacked(rows, job.firstRow + r, &error);
      }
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

  bool SendLevels(const uint8_t* const* rows, std::string* error) {
    const uint8_t* packed[kMaxInputPlanes] = {};
    for (int i = 0; i < mode().inputPlaneCount; ++i) {
      core::PackRow(rows[i], width_, mode().input[i].bitsPerPixel, packed_[i].data());
      packed[i] = packed_[i].data();
    }
    if (!SendPacked(packed, row_, error)) return Broken();
    ++row_;
    return true;
  }

  // One raster line of packed planes through the module. The module may
  // write into the six-plane layout's line bytes, so they are the writer's
  // own buffers.
  bool SendPacked(const uint8_t* const* packed, int lineNumber, std::string* error) {
    RasterLine line{};
    line.lineNumber = lineNumber;
    for (int i = 0; i < mode().inputPlaneCount; ++i) {
      line.planeLines[i].data = const_cast<uint8_t*>(packed[i]);
      line.planeLines[i].width = static_cast<int16_t>(width_);
      stats_.inputBytes += static_cast<int64_t>(packed_[i].size());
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
  std::unique_ptr<core::Separator> separator_;
  // With several threads: the pool, a separator for each thread, and the
  // rows taken but not yet sent.
  std::unique_ptr<core::WorkerPool> pool_;
  std::vector<std::unique_ptr<core::Separator>> clones_;
  std::vector<uint8_t> block_;
  PixelFormat formats_[kBlockRows] = {};
  std::vector<uint16_t> blockInk_[kMaxInputPlanes];
  std::vector<uint8_t> blockLevels_[kMaxInputPlanes];
  int pending_ = 0;
  std::vector<uint8_t> packedBlock_[2][kMaxInputPlanes];
  int nextBuffer_ = 0;
  std::thread sender_;
  mutable std::mutex senderMutex_;
  std::condition_variable senderWake_;
  mutable std::condition_variable senderDone_;
  Handed handed_;
  bool senderBusy_ = false, senderStop_ = false;
  std::string senderError_;
  std::vector<std::unique_ptr<core::Halftoner>> halftoners_;
  std::vector<uint16_t> ink_[kMaxInputPlanes];
  std::vector<uint8_t> levels_[kMaxInputPlanes];
  std::vector<uint8_t> packed_[kMaxInputPlanes];
  // One thread, colours over black: the row whose colours wait for the
  // next row's black (its colours' ink and its black levels).
  std::vector<uint16_t> heldInk_[kMaxInputPlanes];
  std::vector<uint8_t> heldBlack_;
  bool held_ = false;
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
