// Helpers of the differential tests: every vector width the processor
// offers, one after the other; byte ranges that fault on any read outside
// them; and random lines built to put ink, zeros and runs around every word
// and vector boundary.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../reference/line_reference.h"
#include "platform/cpu.h"

namespace fastpath_test {

using Bytes = std::vector<uint8_t>;
using inkband::SimdLevel;

inline const char* LevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kAvx2: return "AVX2";
    case SimdLevel::kSse2: return "SSE2";
    default: return "portable";
  }
}

// The levels this processor can run, the portable one first.
inline std::vector<SimdLevel> AvailableLevels() {
  std::vector<SimdLevel> levels;
  for (int l = 0; l <= static_cast<int>(inkband::ProcessorSimdLevel()); ++l) {
    levels.push_back(static_cast<SimdLevel>(l));
  }
  return levels;
}

// Runs `check` once per available level, with the module limited to it.
template <class Check>
void ForEachLevel(Check check) {
  for (SimdLevel level : AvailableLevels()) {
    SCOPED_TRACE(LevelName(level));
    inkband::seam::LimitSimdLevel(level);
    check(level);
    inkband::seam::LimitSimdLevel(SimdLevel::kAvx2);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Which end of a guarded range lies directly against a page that faults.
enum class Tight { kEnd, kStart };

// n bytes (zero-filled) at the end or at the start of readable memory with
// a no-access page on either side, so that reading one byte past the tight
// end faults.
class GuardedBytes {
 public:
  GuardedBytes(size_t n, Tight tight) {
    page_ = PageSize();
    const size_t dataPages = (n + page_ - 1) / page_ + 1;
    size_ = (dataPages + 2) * page_;
#if defined(_WIN32)
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) std::abort();
    DWORD old = 0;
    VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
    VirtualProtect(base_ + (dataPages + 1) * page_, page_, PAGE_NOACCESS, &old);
#else
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(map);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + (dataPages + 1) * page_, page_, PROT_NONE);
#endif
    data_ = tight == Tight::kEnd ? base_ + (dataPages + 1) * page_ - n : base_ + page_;
  }
  ~GuardedBytes() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() const { return data_; }

 private:
  static size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  }
  size_t page_ = 0;
  size_t size_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// A copy of `bytes[lo .. hi]` in guarded memory, at the same indices: the
// returned pointer p has p[lo] .. p[hi] readable and nothing else around
// the tight end. Empty when hi < lo (then p itself must not be read).
class GuardedLine {
 public:
  GuardedLine(const Bytes& bytes, int lo, int hi, Tight tight)
      : guard_(hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0, tight), lo_(lo) {
    if (hi >= lo) std::memcpy(guard_.data(), bytes.data() + lo, static_cast<size_t>(hi - lo + 1));
  }
  uint8_t* data() const { return guard_.data() - lo_; }

 private:
  GuardedBytes guard_;
  int lo_;
};

inline std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// Positions that matter to word and vector code: the ends of a range and
// both sides of every multiple of 4, 8, 16 and 32 from its start.
inline int BoundaryPosition(std::mt19937& rng, int n) {
  if (n <= 0) return 0;
  const int kind = static_cast<int>(rng() % 6);
  if (kind == 0) return 0;
  if (kind == 1) return n - 1;
  if (kind == 2) return static_cast<int>(rng() % static_cast<unsigned>(n));
  const int step = 4 << (rng() % 4);
  const int k = static_cast<int>(rng() % static_cast<unsigned>(n / step + 1)) * step + static_cast<int>(rng() % 3) - 1;
  return k < 0 ? 0 : k >= n ? n - 1 : k;
}

// n bytes: zero, or a few non-zero bytes at boundary positions, or zero
// margins around dense ink, or dense ink throughout.
inline Bytes InkPattern(std::mt19937& rng, int n) {
  Bytes bytes(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n <= 0) return bytes;
  auto nonZero = [&] { return static_cast<uint8_t>(1 + rng() % 255); };
  switch (rng() % 5) {
    case 0: break;
    case 1:
    case 2: {
      const int k = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < k; ++i) {
        // Single pixels as well as whole bytes.
        const uint8_t v = rng() % 2 == 0 ? static_cast<uint8_t>(1u << (rng() % 8)) : nonZero();
        bytes[static_cast<size_t>(BoundaryPosition(rng, n))] = v;
      }
      break;
    }
    case 3: {
      const int a = BoundaryPosition(rng, n);
      const int b = BoundaryPosition(rng, n);
      for (int i = a < b ? a : b; i <= (a < b ? b : a); ++i) {
        bytes[static_cast<size_t>(i)] = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
      }
      break;
    }
    default:
      for (auto& byte : bytes) byte = static_cast<uint8_t>(rng());
      break;
  }
  return bytes;
}

// n bytes built from pieces: stretches without two equal neighbours and
// runs of equal bytes (zeros among them), their lengths around the
// boundaries of the literal-merging rule and of the vector widths.
inline Bytes StructuredLine(std::mt19937& rng, int n) {
  static const int kLengths[] = {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 124, 125, 126, 127, 128, 129, 130, 257};
  Bytes line;
  auto unlike = [&] {
    for (;;) {
      const auto v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
      if (line.empty() || v != line.back()) return v;
    }
  };
  while (static_cast<int>(line.size()) < n) {
    const int length = rng() % 2 == 0 ? kLengths[rng() % std::size(kLengths)] : 1 + static_cast<int>(rng() % 6);
    if (rng() % 2 == 0) {
      line.insert(line.end(), static_cast<size_t>(length), unlike());
    } else {
      for (int i = 0; i < length; ++i) line.push_back(unlike());
    }
  }
  line.resize(static_cast<size_t>(n > 0 ? n : 0));
  return line;
}

// The line record the printer receives for a line held in `line` with its
// measured span, as the reference encoder writes it. Intake is judged by
// this: what a line buffer holds outside the span never reaches the
// printer, so which bytes the buffer keeps from earlier lines is the
// intake's own affair.
inline Bytes RecordOf(int16_t isBlank, int32_t firstByte, int32_t lastByte, const uint8_t* line) {
  return inkband_reference::LineRecord(inkband_reference::Span{isBlank, firstByte, lastByte}, line);
}

}  // namespace fastpath_test
