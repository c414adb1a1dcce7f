// The pixels of a page into the planes the module takes: separation ->
// halftone -> pack over a block of rows, the stages' tasks run on a pool of
// threads. One thread is a pool of one: the caller runs the same tasks in
// order, so every thread count writes the same bytes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/pool.h"
#include "inkband/render.h"

namespace inkband::render::core {

class Pipeline {
 public:
  // `threads`: in all, the caller's and error diffusion's included (1 or
  // more). `buffers`: the
  // sets of packed rows (two where a sender reads one set while the next
  // block is packed into the other).
  Pipeline(const RenderSettings& settings, int threads, int buffers);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  WorkerPool& pool() { return pool_; }

  // A page of `width` pixels: every plane's halftone starts anew.
  void BeginPage(int width);
  // Rows taken and not yet run.
  int pending() const { return pending_; }
  // Takes a copy of one row of pixels; true when the block is full.
  bool Take(const uint8_t* pixels, PixelFormat format);
  // The taken rows separated, halftoned and packed into set `buffer`;
  // returns how many (none are pending after). With one thread a row's
  // first stage ran as it was taken. Rows are numbered from the page's
  // first: every row taken or packed by PackLevels is the next. Error
  // diffusion on several threads returns once the rows are separated: the
  // diffusion thread halftones and packs them while the caller takes the
  // next block; WaitPacked(buffer) waits for it. A set is not run into
  // again before its rows were read.
  int Run(int buffer);
  // Set `buffer`'s rows of the last Run into it are all packed.
  void WaitPacked(int buffer);
  // Row `row` of the last Run into set `buffer`: plane `plane`'s bytes.
  const uint8_t* Packed(int buffer, int row, int plane) const {
    return packed_[buffer][plane].data() + static_cast<size_t>(row) * PackedBytes(plane);
  }
  // Bytes of one packed row of a plane.
  size_t PackedBytes(int plane) const { return rowBytes_[plane]; }
  // One row of levels given whole (each plane's values below its level
  // count), packed into a row of the pipeline's own.
  void PackLevels(const uint8_t* const* levels, const uint8_t** packed);

 private:
  const ModeInfo& mode() const { return settings_.mode; }
  // The four-ink layout's black plane, and whether the colour planes are
  // diffused over its levels (black first, then each colour).
  static constexpr int kBlack = 3;
  bool OverBlack() const { return mode().layout == 3 && settings_.halftone == HalftoneMethod::kDiffusion; }
  int BlackSteps() const { return mode().input[kBlack].levels - 1; }
  void FirstStage(int r, int thread, const uint8_t* pixels, PixelFormat format);
  void PackBlockRow(int r, int inkSet, int buffer);
  // A block handed to the diffusion: its page rows, its set of ink amounts
  // and levels, its set of packed rows.
  struct Block {
    int firstRow = 0, rows = 0, inkSet = 0, buffer = 0;
  };
  void Diffuse(const Block& block);
  void DiffuserLoop();
  // Until the first `blocks` blocks run are diffused.
  void WaitDiffused(int blocks);

  RenderSettings settings_;
  WorkerPool pool_;
  int blockRows_;
  // A separator for each thread (they share the separation's table).
  std::vector<std::unique_ptr<Separator>> separators_;
  std::vector<std::unique_ptr<Halftoner>> halftoners_;
  int width_ = 0;
  int pending_ = 0;
  // The page row of the block's first row, and the set its rows are packed
  // into.
  int firstRow_ = 0;
  int buffer_ = 0;
  // The block: its pixels with several threads (four bytes a pixel,
  // whatever the format), each row's format, each plane's ink amounts and
  // levels (two sets with the diffusion thread: one block's diffused while
  // the next is separated into the other), the packed rows.
  std::vector<uint8_t> pixels_;
  std::vector<PixelFormat> formats_;
  std::vector<uint16_t> ink_[2][kMaxInputPlanes];
  std::vector<uint8_t> levels_[2][kMaxInputPlanes];
  int inkSet_ = 0;
  std::vector<std::array<std::vector<uint8_t>, kMaxInputPlanes>> packed_;
  size_t rowBytes_[kMaxInputPlanes] = {};
  std::vector<uint8_t> single_[kMaxInputPlanes];

  // Error diffusion on several threads: the thread that diffuses the
  // blocks in order, one of the job's threads (the pool has the others).
  // Under diffuserMutex_ (blocks_ written by the caller's thread only):
  // the blocks run and those diffused, the last two blocks run, the blocks
  // not yet packed into each set.
  std::thread diffuser_;
  std::mutex diffuserMutex_;
  std::condition_variable diffuserWake_, diffuserDone_;
  bool diffuserStop_ = false;
  int blocks_ = 0, diffused_ = 0;
  Block queue_[2];
  int inFlight_[2] = {};
};

}  // namespace inkband::render::core
