// Helpers of the raster tests: guarded byte ranges that fault on any access
// outside the bytes an operation may touch, a context built by hand for the
// line intake, and brute-force pixel models of span measurement, edge
// masking and base-3 packing.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../reference/line_reference.h"
#include "raster/raster.h"

namespace raster_test {

using Bytes = std::vector<uint8_t>;

// The line record a line sends: its measured span over its line buffer, as
// the reference encoder writes it. Intake is judged by this rather than by
// the buffer's bytes: what the buffer holds outside the span (from earlier
// lines, or never written) never reaches the printer.
inline Bytes RecordOf(const inkband::LineSpan& span, const uint8_t* line) {
  return inkband_reference::LineRecord(inkband_reference::Span{span.isBlank, span.firstByte, span.lastByte}, line);
}

inline std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += cell;
  }
  return out;
}
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

inline Bytes FromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    unsigned value = 0;
    std::sscanf(p, "%2x", &value);
    out.push_back(static_cast<uint8_t>(value));
    p += 2;
  }
  return out;
}

// Prints a description of the case being checked when the test has failed
// by the time it goes out of scope (an ASSERT returning included), so that
// random cases cost no formatting unless one fails.
template <class Describe>
class OnFailure {
 public:
  explicit OnFailure(Describe describe) : describe_(describe) {}
  ~OnFailure() {
    if (testing::Test::HasFailure()) std::printf("  while checking: %s\n", describe_().c_str());
  }
  OnFailure(const OnFailure&) = delete;
  OnFailure& operator=(const OnFailure&) = delete;

 private:
  Describe describe_;
};

// --- Guarded byte ranges ----------------------------------------------------

// Which end of the window lies directly against an inaccessible page.
enum class Tight { kEnd, kStart };

constexpr uint8_t kCanary = 0xA5;

// Bytes base()[lo] .. base()[hi] of a private mapping. With Tight::kEnd the
// byte after hi is the first byte of an inaccessible page; with
// Tight::kStart the byte before lo is the last byte of one. The accessible
// bytes outside the window hold canaries, so that a write outside the
// window shows either way and a read outside it faults on the tight side.
// Running a case once with each placement covers both sides.
class GuardedBytes {
 public:
  GuardedBytes(int lo, int hi, Tight tight) : lo_(lo), hi_(hi) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t n = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
    const size_t reach = n + (tight == Tight::kEnd ? static_cast<size_t>(lo) : 0);
    const size_t dataPages = (reach + page - 1) / page + 1;
    const size_t leadPages =
        tight == Tight::kStart ? (static_cast<size_t>(lo) + page - 1) / page + 1 : 1;
    size_ = (leadPages + dataPages + 1) * page;
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    map_ = static_cast<uint8_t*>(map);
    dataBegin_ = map_ + leadPages * page;
    dataEnd_ = dataBegin_ + dataPages * page;
    mprotect(map_, leadPages * page, PROT_NONE);
    mprotect(dataEnd_, page, PROT_NONE);
    std::memset(dataBegin_, kCanary, dataPages * page);
    uint8_t* window = tight == Tight::kEnd ? dataEnd_ - n : dataBegin_;
    base_ = window - lo;
  }
  ~GuardedBytes() { munmap(map_, size_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* base() const { return base_; }
  // True when every accessible byte outside the window still holds its
  // canary.
  bool CanariesIntact() const {
    const uint8_t* windowBegin = hi_ >= lo_ ? base_ + lo_ : dataBegin_;
    const uint8_t* windowEnd = hi_ >= lo_ ? base_ + hi_ + 1 : dataBegin_;
    return AllCanary(dataBegin_, windowBegin) && AllCanary(windowEnd, dataEnd_);
  }

 private:
  static bool AllCanary(const uint8_t* begin, const uint8_t* end) {
    static const std::vector<uint8_t> canaries(4096, kCanary);
    while (begin < end) {
      const size_t n = std::min(static_cast<size_t>(end - begin), canaries.size());
      if (std::memcmp(begin, canaries.data(), n) != 0) return false;
      begin += n;
    }
    return true;
  }

  int lo_;
  int hi_;
  size_t size_ = 0;
  uint8_t* map_ = nullptr;
  uint8_t* dataBegin_ = nullptr;
  uint8_t* dataEnd_ = nullptr;
  uint8_t* base_ = nullptr;
};

// A pointer to bytes that fault on any access: for operations that must
// read nothing.
inline uint8_t* NoAccessBytes() {
  static GuardedBytes guard(0, -1, Tight::kStart);
  return guard.base();
}

// --- A context built by hand ------------------------------------------------

// What page setup would give the intake: plane depths, band height, page
// width, and own line buffers of exactly the page-setup size
// (lineWidth * bits + 7) / 8 + 1, each the window of a guarded range.
class HandContext {
 public:
  // shifts[i]: pixelShift of input plane i; in the six-plane layout
  // outShifts[i] is splitShift of output plane i. Buffers are sized at the
  // plane's output depth.
  HandContext(int16_t layout, int16_t inputPlanes, int16_t outputPlanes, const int16_t* shifts,
              const int16_t* outShifts, const int16_t* packBase3, int32_t pageLineWidth,
              Tight tight) {
    ctx_ = OutputContext{};
    ctx_.planeLayout = layout;
    ctx_.inputPlaneCount = inputPlanes;
    ctx_.outputPlaneCount = outputPlanes;
    ctx_.linesPerBand = 8;
    ctx_.pageLineWidth = pageLineWidth;
    for (int i = 0; i < outputPlanes; ++i) {
      inkband::PlaneState& plane = ctx_.planes[i];
      plane.pixelShift = shifts != nullptr && i < inputPlanes ? shifts[i] : 0;
      plane.splitShift = outShifts != nullptr ? outShifts[i] : 0;
      plane.packBase3 = packBase3 != nullptr ? packBase3[i] : 0;
      const int16_t depth = layout == 4 ? plane.splitShift : plane.pixelShift;
      const int bits = 8 >> depth;
      sizes_[i] = (pageLineWidth * bits + 7) / 8 + 1;
      guards_[i] = std::make_unique<GuardedBytes>(0, sizes_[i] - 1, tight);
      ctx_.lineBuffers[i] = guards_[i]->base();
      ctx_.lines[i].data = ctx_.lineBuffers[i];
    }
  }

  OutputContext* ctx() { return &ctx_; }
  int bufferSize(int i) const { return sizes_[i]; }
  uint8_t* buffer(int i) const { return ctx_.lineBuffers[i]; }
  Bytes BufferBytes(int i) const { return Bytes(buffer(i), buffer(i) + sizes_[i]); }
  // Fills the own line buffers with leftovers, as earlier lines leave them.
  void Dirty(std::mt19937& rng) {
    for (int i = 0; i < ctx_.outputPlaneCount; ++i) {
      for (int k = 0; k < sizes_[i]; ++k) buffer(i)[k] = static_cast<uint8_t>(rng());
    }
  }
  void Fill(uint8_t value) {
    for (int i = 0; i < ctx_.outputPlaneCount; ++i)
      std::memset(buffer(i), value, static_cast<size_t>(sizes_[i]));
  }
  bool CanariesIntact() const {
    for (int i = 0; i < ctx_.outputPlaneCount; ++i) {
      if (!guards_[i]->CanariesIntact()) return false;
    }
    return true;
  }

 private:
  OutputContext ctx_;
  int sizes_[inkband::kMaxPlanes] = {};
  std::unique_ptr<GuardedBytes> guards_[inkband::kMaxPlanes];
};

// A caller's plane line whose bytes lo .. hi are the only accessible ones
// on the tight side (see GuardedBytes).
struct CallerLine {
  CallerLine(const Bytes& bytes, int lo, int hi, Tight tight) : guard(lo, hi, tight) {
    for (int k = lo; k <= hi; ++k)
      guard.base()[k] = k < static_cast<int>(bytes.size()) ? bytes[k] : 0;
  }
  GuardedBytes guard;
  uint8_t* data() const { return guard.base(); }
};

// --- Brute-force pixel models -----------------------------------------------

inline unsigned PixelAt(const uint8_t* data, int shift, int k) {
  const int bits = 8 >> shift;
  const int p = k & ((1 << shift) - 1);
  return (data[k >> shift] >> (8 - (p + 1) * bits)) & ((1u << bits) - 1u);
}

inline void SetPixel(uint8_t* data, int shift, int k, unsigned value) {
  const int bits = 8 >> shift;
  const int p = k & ((1 << shift) - 1);
  const int bit = 8 - (p + 1) * bits;
  const unsigned mask = ((1u << bits) - 1u) << bit;
  data[k >> shift] = static_cast<uint8_t>((data[k >> shift] & ~mask) | ((value << bit) & mask));
}

// First and last inked pixel among pixels a .. b - 1, by testing each one.
inline bool InkedPixels(const uint8_t* data, int shift, int a, int b, int* first, int* last) {
  bool any = false;
  for (int k = a; k < b; ++k) {
    if (PixelAt(data, shift, k) == 0) continue;
    if (!any) *first = k;
    *last = k;
    any = true;
  }
  return any;
}

// The line with the pixels outside first .. last inked pixel of the range
// cleared in the bytes of the first and the last inked pixel; unchanged
// when the range holds no ink.
inline Bytes MaskedEdges(const Bytes& line, int shift, int a, int b) {
  Bytes out = line;
  int first = 0;
  int last = 0;
  if (!InkedPixels(line.data(), shift, a, b, &first, &last)) return out;
  const int perByte = 1 << shift;
  for (int byte : {first >> shift, last >> shift}) {
    for (int k = byte * perByte; k < (byte + 1) * perByte; ++k) {
      if (k < first || k > last) SetPixel(out.data(), shift, k, 0);
    }
  }
  return out;
}

struct SpanModel {
  int16_t isBlank;
  int32_t firstByte;
  int32_t lastByte;
};

// MeasureSpan's result from the pixels: blank when the pixel range holds
// no ink, the span from the non-zero bytes of the byte range, and the
// refusals of a negative left and of a negative pixel count whose one byte
// is not zero. `data` covers the byte range (or is null).
inline SpanModel MeasureModel(const uint8_t* data, int width, int left, int right, int shift) {
  if (data == nullptr || left == width) return {1, 0, 0};
  if (left < 0) return {-1, 0, 0};
  const int f = left >> shift;
  const int l = (width - right - 1) >> shift;
  int firstNonZero = -1;
  int lastNonZero = -1;
  for (int k = f; k <= l; ++k) {
    if (data[k] == 0) continue;
    if (firstNonZero < 0) firstNonZero = k;
    lastNonZero = k;
  }
  if (firstNonZero < 0) return {1, 0, 0};
  if (width - right - left < 0) return {-1, firstNonZero, lastNonZero};
  int first = 0;
  int last = 0;
  if (!InkedPixels(data, shift, left, width - right, &first, &last)) return {1, 0, 0};
  return {0, firstNonZero, lastNonZero};
}

// Base-3 packing from its definition: the bits of `count` bytes followed by
// zero bits, cut into 10-bit windows of five 2-bit digits; a window with a
// digit 3 gives 0.
inline Bytes PackModel(const Bytes& bytes, int count) {
  auto bitAt = [&](int i) { return i < 8 * count ? (bytes[i / 8] >> (7 - i % 8)) & 1 : 0; };
  Bytes out;
  for (int j = 0; 10 * j < 8 * count; ++j) {
    int value = 0;
    bool representable = true;
    for (int digit = 0; digit < 5; ++digit) {
      const int d = bitAt(10 * j + 2 * digit) * 2 + bitAt(10 * j + 2 * digit + 1);
      if (d == 3) representable = false;
      value = value * 3 + d;
    }
    out.push_back(representable ? static_cast<uint8_t>(value) : 0);
  }
  return out;
}

// Random line bytes of a given flavour.
enum class Ink { kNone, kSparse, kDense, kOutsideOnly };

inline void FillLine(Bytes& line, int shift, int a, int b, Ink ink, std::mt19937& rng) {
  const int pixels = static_cast<int>(line.size()) << shift;
  const unsigned maxValue = (1u << (8 >> shift)) - 1u;
  std::fill(line.begin(), line.end(), 0);
  for (int k = 0; k < pixels; ++k) {
    const bool inside = k >= a && k < b;
    bool inked = false;
    switch (ink) {
      case Ink::kNone:
        break;
      case Ink::kSparse:
        inked = rng() % 23 == 0;
        break;
      case Ink::kDense:
        inked = rng() % 2 == 0;
        break;
      case Ink::kOutsideOnly:
        inked = !inside && rng() % 2 == 0;
        break;
    }
    if (inked) SetPixel(line.data(), shift, k, 1u + static_cast<unsigned>(rng() % maxValue));
  }
}

}  // namespace raster_test
