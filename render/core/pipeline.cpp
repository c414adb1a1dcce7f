// The render pipeline: separation -> halftone -> pack over a block of rows,
// and the packing of levels into plane bytes.
//
// A block's rows are tasks for the pool, whichever thread is free taking
// the next; with one thread a row's first task runs as the row is taken,
// on the caller's pixels. Ordered dither: a row's every stage in one task. Error
// diffusion: the rows are separated, then the planes are diffused in
// groups, one task a group (as many groups as threads, at most one a
// plane), each group's rows handed together so that its planes' pixel
// loops run side by side; then the rows are packed. In the four-ink layout
// the colours are diffused over black's levels of the same row: black's
// group is the first task, so whichever thread takes it runs it without
// waiting, and a colour's row waits for black's row only, not for the
// block. Within black's group a colour runs one row behind black.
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

}  // namespace

Pipeline::Pipeline(const RenderSettings& settings, int threads, int buffers)
    : settings_(settings), pool_(threads), blockRows_(kBlockRows) {
  separators_.push_back(MakeSeparator(settings_));
  for (int t = 1; t < threads; ++t) separators_.push_back(separators_[0]->Clone());
  packed_.resize(static_cast<size_t>(buffers));
  formats_.assign(static_cast<size_t>(blockRows_), PixelFormat::kGrey8);
}

void Pipeline::BeginPage(int width) {
  width_ = width;
  pending_ = 0;
  firstRow_ = 0;
  buffer_ = 0;
  const size_t w = static_cast<size_t>(width);
  const size_t rows = static_cast<size_t>(blockRows_);
  halftoners_.clear();
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    halftoners_.push_back(MakeHalftoner(settings_.halftone, mode().input[i].levels, i, width));
    ink_[i].assign(w * rows, 0);
    levels_[i].assign(w * rows, 0);
    rowBytes_[i] = static_cast<size_t>(core::PackedBytes(width, mode().input[i].bitsPerPixel));
    for (auto& set : packed_) set[static_cast<size_t>(i)].assign(rowBytes_[i] * rows, 0);
    single_[i].assign(rowBytes_[i], 0);
  }
  if (pool_.threads() > 1) pixels_.assign(w * 4 * rows, 0);
}

bool Pipeline::Take(const uint8_t* pixels, PixelFormat format) {
  const int r = pending_++;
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
  for (int i = 0; i < mode().inputPlaneCount; ++i) ink[i] = ink_[i].data() + at;
  separators_[static_cast<size_t>(thread)]->Row(pixels, format, width_, ink);
  if (settings_.halftone != HalftoneMethod::kOrdered) return;
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    halftoners_[static_cast<size_t>(i)]->Row(firstRow_ + r, ink[i], levels_[i].data() + at, width_);
  }
  PackBlockRow(r, buffer_);
}

void Pipeline::PackBlockRow(int r, int buffer) {
  auto& set = packed_[static_cast<size_t>(buffer)];
  for (int i = 0; i < mode().inputPlaneCount; ++i) {
    PackRow(levels_[i].data() + static_cast<size_t>(r) * static_cast<size_t>(width_), width_,
            mode().input[i].bitsPerPixel, set[static_cast<size_t>(i)].data() + static_cast<size_t>(r) * rowBytes_[i]);
  }
}

int Pipeline::Run(int buffer) {
  const int n = pending_;
  pending_ = 0;
  if (pool_.threads() > 1) {
    buffer_ = buffer;
    const size_t w = static_cast<size_t>(width_);
    pool_.Run(n, [&](int r, int thread) {
      FirstStage(r, thread, pixels_.data() + static_cast<size_t>(r) * w * 4, formats_[static_cast<size_t>(r)]);
    });
  }
  if (settings_.halftone != HalftoneMethod::kOrdered) {
    Diffuse(firstRow_, n);
    pool_.Run(n, [&](int r, int) { PackBlockRow(r, buffer); });
  }
  firstRow_ += n;
  return n;
}

void Pipeline::Diffuse(int firstRow, int n) {
  const int planes = mode().inputPlaneCount;
  const bool over = OverBlack();
  const int groups = std::min(pool_.threads(), planes);
  const size_t w = static_cast<size_t>(width_);
  // Black's group is group 0: the planes counted from black on.
  const auto groupOf = [&](int plane) { return (over ? (plane - kBlack + planes) % planes : plane) % groups; };
  std::atomic<int> blackRows{0};
  pool_.Run(groups, [&](int group, int) {
    int members[kMaxInputPlanes];
    int count = 0;
    bool withBlack = false;
    for (int i = 0; i < planes; ++i) {
      if (groupOf(i) != group) continue;
      members[count++] = i;
      withBlack = withBlack || (over && i == kBlack);
    }
    // Beside black in one group a colour takes the row black did the step
    // before; in a group of its own it waits for black's row.
    const int lag = withBlack && count > 1 ? 1 : 0;
    for (int step = 0; step < n + lag; ++step) {
      PlaneRow rows[kMaxInputPlanes];
      int handed = 0;
      for (int k = 0; k < count; ++k) {
        const int i = members[k];
        const bool colour = over && i != kBlack;
        const int r = colour ? step - lag : step;
        if (r < 0 || r >= n) continue;
        const size_t at = static_cast<size_t>(r) * w;
        if (colour) {
          while (blackRows.load(std::memory_order_acquire) <= r) std::this_thread::yield();
        }
        rows[handed++] = {halftoners_[static_cast<size_t>(i)].get(), firstRow + r, ink_[i].data() + at,
                          colour ? levels_[kBlack].data() + at : nullptr, levels_[i].data() + at};
      }
      HalftoneRows(rows, handed, BlackSteps(), width_);
      if (withBlack && step < n) blackRows.store(step + 1, std::memory_order_release);
    }
  });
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
