// The render pipeline: separation -> halftone -> pack over a block of rows,
// and the packing of levels into plane bytes.
//
// A block's rows are tasks for the pool, whichever thread is free taking
// the next; with one thread a row's first task runs as the row is taken,
// on the caller's pixels. Ordered dither: a row's every stage in one task.
// Error diffusion: the rows are separated, then every plane is diffused
// row after row, each step handing all its planes' rows together so that
// their pixel loops run side by side (on AVX2 processors in one register);
// in the four-ink layout the colours are diffused over black's levels of
// the same row, so a step takes black's row r and the colours' row r - 1.
// Each row is packed as soon as its planes have their levels. The
// diffusion is one chain from the page's first row to its last: with
// several threads it runs on a thread of its own, a block behind, while
// the pool separates the next block and the caller takes its rows; two
// sets of ink amounts and levels let both blocks be in hand at once.
#include "core/pipeline.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>

#include "cpu.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband::render::core {

namespace {

// Rows taken together: enough for the threads to share out, and on one
// thread few block ends (where a colour's last row runs beside no black).
constexpr int kBlockRows = 64;

// Error diffusion on several threads has one of them to itself.
bool OwnDiffuser(const RenderSettings& settings, int threads) {
  return threads > 1 && settings.halftone != HalftoneMethod::kOrdered;
}
int PoolThreads(const RenderSettings& settings, int threads) {
  return OwnDiffuser(settings, threads) ? threads - 1 : threads;
}

}  // namespace

Pipeline::Pipeline(const RenderSettings& settings, int threads, int buffers)
    : settings_(settings), pool_(PoolThreads(settings, threads)), blockRows_(kBlockRows) {
  separators_.push_back(MakeSeparator(settings_));
  for (int t = 1; t < pool_.threads(); ++t) separators_.push_back(separators_[0]->Clone());
  packed_.resize(static_cast<size_t>(buffers));
  formats_.assign(static_cast<size_t>(blockRows_), PixelFormat::kGrey8);
  if (OwnDiffuser(settings_, threads)) {
    diffuser_ = std::thread([this] { DiffuserLoop(); });
  }
}

Pipeline::~Pipeline() {
  if (!diffuser_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(diffuserMutex_);
    diffuserStop_ = true;
  }
  diffuserWake_.notify_all();
  diffuser_.join();
}

void Pipeline::BeginPage(int width) {
  WaitDiffused(blocks_);
  width_ = width;
  pending_ = 0;
  firstRow_ = 0;
  buffer_ = 0;
  const size_t w = static_cast<size_t>(width);
  const size_t rows = static_cast<size_t>(blockRows_);
  halftoners_.clear();
  const int inkSets = diffuser_.joinable() ? 2 : 1;
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    halftoners_.push_back(MakeHalftoner(settings_.halftone, mode().input[i].levels, i, width));
    for (int s = 0; s < 2; ++s) {
      ink_[s][i].assign(s < inkSets ? w * rows : 0, 0);
      levels_[s][i].assign(s < inkSets ? w * rows : 0, 0);
    }
    rowBytes_[i] = static_cast<size_t>(core::PackedBytes(width, mode().input[i].bitsPerPixel));
    for (auto& set : packed_) set[static_cast<size_t>(i)].assign(rowBytes_[i] * rows, 0);
    single_[i].assign(rowBytes_[i], 0);
  }
  if (pool_.threads() > 1) pixels_.assign(w * 4 * rows, 0);
}

bool Pipeline::Take(const uint8_t* pixels, PixelFormat format) {
  const int r = pending_++;
  if (r == 0 && diffuser_.joinable()) {
    // The block two before used this set of ink amounts and levels.
    inkSet_ = blocks_ & 1;
    WaitDiffused(blocks_ - 1);
  }
  if (pool_.threads() == 1) {
    // Nothing to share out: the row's first task runs now, on the caller's
    // pixels while they are at hand, instead of on a copy at Run.
    FirstStage(r, 0, pixels, format);
  } else {
    const size_t w = static_cast<size_t>(width_);
    std::copy_n(pixels, w * static_cast<size_t>(Channels(format)), pixels_.data() + static_cast<size_t>(r) * w * 4);
    formats_[static_cast<size_t>(r)] = format;
  }
  return pending_ == blockRows_;
}

// A row's first task: its separation, and with ordered dither its halftone
// and packing too (rows of ordered dither are independent).
void Pipeline::FirstStage(int r, int thread, const uint8_t* pixels, PixelFormat format) {
  const size_t at = static_cast<size_t>(r) * static_cast<size_t>(width_);
  uint16_t* ink[kMaxInputPlanes] = {};
  for (int i = 0; i < mode().inputPlaneCount; ++i) ink[i] = ink_[inkSet_][i].data() + at;
  separators_[static_cast<size_t>(thread)]->Row(pixels, format, width_, ink);
  if (settings_.halftone != HalftoneMethod::kOrdered) return;
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    halftoners_[static_cast<size_t>(i)]->Row(firstRow_ + r, ink[i], levels_[0][i].data() + at, width_);
  }
  PackBlockRow(r, 0, buffer_);
}

void Pipeline::PackBlockRow(int r, int inkSet, int buffer) {
  auto& set = packed_[static_cast<size_t>(buffer)];
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    PackRow(levels_[inkSet][i].data() + static_cast<size_t>(r) * static_cast<size_t>(width_), width_,
            mode().input[i].bitsPerPixel, set[static_cast<size_t>(i)].data() + static_cast<size_t>(r) * rowBytes_[i]);
  }
}

int Pipeline::Run(int buffer) {
  const int n = pending_;
  pending_ = 0;
  buffer_ = buffer;
  const size_t w = static_cast<size_t>(width_);
  if (pool_.threads() > 1) {
    pool_.Run(n, [&](int r, int thread) {
      FirstStage(r, thread, pixels_.data() + static_cast<size_t>(r) * w * 4, formats_[static_cast<size_t>(r)]);
    });
  }
  if (settings_.halftone != HalftoneMethod::kOrdered) {
    if (diffuser_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(diffuserMutex_);
        queue_[blocks_ & 1] = {firstRow_, n, inkSet_, buffer};
        ++blocks_;
        ++inFlight_[buffer];
      }
      diffuserWake_.notify_all();
    } else {
      Diffuse({firstRow_, n, 0, buffer});
      ++blocks_;
    }
  }
  firstRow_ += n;
  return n;
}

void Pipeline::WaitPacked(int buffer) {
  if (!diffuser_.joinable()) return;
  std::unique_lock<std::mutex> lock(diffuserMutex_);
  diffuserDone_.wait(lock, [&] { return inFlight_[buffer] == 0; });
}

void Pipeline::WaitDiffused(int blocks) {
  if (!diffuser_.joinable()) return;
  std::unique_lock<std::mutex> lock(diffuserMutex_);
  diffuserDone_.wait(lock, [&] { return diffused_ >= blocks; });
}

void Pipeline::DiffuserLoop() {
  std::unique_lock<std::mutex> lock(diffuserMutex_);
  for (;;) {
    diffuserWake_.wait(lock, [&] { return diffuserStop_ || diffused_ < blocks_; });
    if (diffused_ == blocks_) return;
    const Block block = queue_[diffused_ & 1];
    lock.unlock();
    Diffuse(block);
    lock.lock();
    ++diffused_;
    --inFlight_[block.buffer];
    diffuserDone_.notify_all();
  }
}

// A block's rows through every plane's diffusion, in order, each row packed
// once its every plane has its levels.
void Pipeline::Diffuse(const Block& block) {
  const int planes = mode().inputPlaneCount;
  const bool over = OverBlack();
  const size_t w = static_cast<size_t>(width_);
  const int n = block.rows;
  // The colours take the row black did the step before.
  const int lag = over && planes > 1 ? 1 : 0;
  for (int step = 0; step < n + lag; ++step) {
    PlaneRow rows[kMaxInputPlanes];
    int handed = 0;
    for (int i = 0; i < planes; ++i) {
      const bool colour = over && i != kBlack;
      const int r = colour ? step - lag : step;
      if (r < 0 || r >= n) continue;
      const size_t at = static_cast<size_t>(r) * w;
      rows[handed++] = {halftoners_[static_cast<size_t>(i)].get(), block.firstRow + r,
                        ink_[block.inkSet][i].data() + at,
                        colour ? levels_[block.inkSet][kBlack].data() + at : nullptr,
                        levels_[block.inkSet][i].data() + at};
    }
    HalftoneRows(rows, handed, BlackSteps(), width_);
    if (step >= lag) PackBlockRow(step - lag, block.inkSet, block.buffer);
  }
}

void Pipeline::PackLevels(const uint8_t* const* levels, const uint8_t** packed) {
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    PackRow(levels[i], width_, mode().input[i].bitsPerPixel, single_[i].data());
    packed[i] = single_[i].data();
  }
  ++firstRow_;
}

int PackedBytes(int width, int bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

#if defined(INKBAND_X86)
// 32 or 64 levels a step, masked to their depth as the portable loops do:
// one bit by the sign bits of each group of eight levels reversed (the
// first level to the top bit), two and four bits by multiply-adds that
// put each level at its bit position. Returns the whole bytes written.
INKBAND_TARGET_AVX2 inline __m256i LoadMasked(const uint8_t* at, __m256i mask) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), mask);
}

INKBAND_TARGET_AVX2 int PackAvx2(const uint8_t* level, int whole, int bitsPerPixel, uint8_t* packed) {
  const __m256i mask = _mm256_set1_epi8(static_cast<char>((1 << bitsPerPixel) - 1));
  int i = 0;
  switch (bitsPerPixel) {
    case 1: {
      const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                               2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
      for (; i + 4 <= whole; i += 4) {
        const __m256i top = _mm256_shuffle_epi8(_mm256_slli_epi16(LoadMasked(level + 8 * i, mask), 7), reverse);
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(top));
        std::memcpy(packed + i, &bits, 4);
      }
      break;
    }
    case 2: {
      // Four levels: l0 * 64 + l1 * 16 and l2 * 4 + l3, then their sum in
      // a 32-bit lane; two registers' lanes packed down to 16 bytes.
      const __m256i weights = _mm256_set1_epi32(0x01041040);
      const __m256i ones = _mm256_set1_epi16(1);
      for (; i + 16 <= whole; i += 16) {
        const __m256i a = _mm256_madd_epi16(_mm256_maddubs_epi16(LoadMasked(level + 4 * i, mask), weights), ones);
        const __m256i b = _mm256_madd_epi16(_mm256_maddubs_epi16(LoadMasked(level + 4 * i + 32, mask), weights), ones);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + i), _mm256_castsi256_si128(bytes));
      }
      break;
    }
    case 4: {
      const __m256i weights = _mm256_set1_epi16(0x0110);
      for (; i + 32 <= whole; i += 32) {
        const __m256i a = _mm256_maddubs_epi16(LoadMasked(level + 2 * i, mask), weights);
        const __m256i b = _mm256_maddubs_epi16(LoadMasked(level + 2 * i + 32, mask), weights);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
      }
      break;
    }
    default:
      break;
  }
  return i;
}
#endif

void PackRow(const uint8_t* level, int width, int bitsPerPixel, uint8_t* packed) {
  // Whole bytes first, then the last partial one with zero padding. The
  // levels of a byte are loaded as one little-endian word and gathered by
  // one multiplication: each level lands at its bit position in the top
  // byte and no partial product reaches into it from below.
  const int perByte = 8 / bitsPerPixel;
  const int whole = width / perByte;
  static_assert(std::endian::native == std::endian::little, "the packing loads little-endian words");
  int from = 0;
#if defined(INKBAND_X86)
  if (LimitedSimdLevel() == SimdLevel::kAvx2) from = PackAvx2(level, whole, bitsPerPixel, packed);
#endif
  switch (bitsPerPixel) {
    case 1:
      for (int i = from; i < whole; ++i) {
        uint64_t v;
        std::memcpy(&v, level + 8 * i, 8);
        packed[i] = static_cast<uint8_t>(((v & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
      }
      break;
    case 2:
      for (int i = from; i < whole; ++i) {
        uint32_t v;
        std::memcpy(&v, level + 4 * i, 4);
        packed[i] = static_cast<uint8_t>(((v & 0x03030303u) * 0x40100401u) >> 24);
      }
      break;
    case 4:
      for (int i = from; i < whole; ++i) {
        uint16_t v;
        std::memcpy(&v, level + 2 * i, 2);
        packed[i] = static_cast<uint8_t>(((static_cast<uint32_t>(v) & 0x0F0Fu) * 0x1001u) >> 8);
      }
      break;
    default:
      std::memcpy(packed + from, level + from, static_cast<size_t>(whole - from));
      break;
  }
  const int rest = width - whole * perByte;
  if (rest > 0) {
    const int mask = (1 << bitsPerPixel) - 1;
    int value = 0;
    for (int p = 0; p < rest; ++p) value |= (level[whole * perByte + p] & mask) << (8 - (p + 1) * bitsPerPixel);
    packed[whole] = static_cast<uint8_t>(value);
  }
}


}  // namespace inkband::render::core
