// Line compression: one line becomes one line record of its plane's raster
// block. The zero bytes before the inked span become a zero run, the span is
// compressed with PackBits under the literal-merging rule below, and the
// end-of-line byte 0x80 closes the record. Bytes after the span are not sent.
//
// Control bytes: c = 0x00..0x7F takes the next c + 1 bytes literally (1 to
// 128); c = 0x81..0xFF repeats the next byte 257 - c times (128 down to 2).
// 0x80 is never a control byte, so it always ends a record.
//
// Each line is compressed in one pass straight into the block's chunk: no
// temporary buffer, no allocation, no second copy.
//
// Under the merging rule a run of two equal bytes matters only where no
// literal is open or where the open literal holds 126 bytes or more; below
// that it simply joins the literal. So the encoder searches for the next
// run of three or more, a vector or a word of bytes at a time (AVX2, SSE2
// or portable words, chosen once per line), copies the stretch before it
// into literals in bulk, and looks at single neighbours only at those two
// places.
#include <cassert>
#include <cstring>

#include "command/command.h"
#include "platform/cpu.h"
#include "platform/words.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband {
namespace {

constexpr int32_t kMaxLiteral = format::kLiteralMax;  // bytes per literal (control 0x7F)
constexpr int32_t kMaxRepeat = format::kRepeatMax;    // copies per repeat (control 0x81)
constexpr int32_t kRepeatBase = 257;  // control of a repeat of n copies: 257 - n
// A pair of equal bytes merges into an open literal that holds at most this
// many bytes (it then holds at most 127, so the literal stays open).
constexpr int32_t kMaxLiteralBeforePair = 125;
// A literal this long no longer takes a pair: the pair opens a new literal.
constexpr int32_t kLongLiteral = kMaxLiteralBeforePair + 1;
static_assert(kLongLiteral == format::kWorstLiteralRun, "the record bound counts one control per 126 bytes");
// Literal bytes are copied in bulk up to kLongLiteral at a time.
static_assert(kLongLiteral <= kCopyBytesMax, "a bulk literal copy fits CopyBytes");

constexpr uint8_t RepeatControl(int32_t copies) {
  return static_cast<uint8_t>(kRepeatBase - copies);
}

// Writes a repeat of 2 to 128 copies of v; returns the position behind it.
uint8_t* WriteRepeat(uint8_t* out, uint8_t v, int32_t copies) {
  out[0] = RepeatControl(copies);
  out[1] = v;
  return out + 2;
}

// --- Run detection ---------------------------------------------------------
//
// Each width gives NextRunOfThree(src, from, count): the first index p in
// [from, count - 2) with src[p] == src[p + 1] == src[p + 2], or `count` when
// there is none; and RunLength(src, run, count): the length of the run that
// starts there (at least 3). The vector widths also give
// EqualNeighbours(src, w): for the 64 positions from w, which begin a pair
// of equal bytes, for whole windows inside the line. All read only bytes
// 0 .. count - 1 of src. A vector that would reach past the line is
// replaced by one that ends at its last byte and so overlaps bytes already
// looked at; what it finds before `from` (or inside the run) is shifted off.
//
// When the search starts where a run ended (or at byte 0), the first such p
// begins a run: the byte before it is either the end of that run, unlike
// src[p], or itself part of an earlier match.

// The portable width: a machine word at a time.
struct WordRuns {
  static constexpr bool kWindows = false;  // no window masks: one search per run
  static constexpr bool kWideLiterals = false;  // quick literals of at most 30 bytes
  static int32_t NextRunOfThree(const uint8_t* src, int32_t j, int32_t count) {
    for (; j + kWordBytes + 1 < count; j += kWordBytes) {
      const Word a = LoadWord(src + j);
      const Word b = LoadWord(src + j + 1);
      const Word c = LoadWord(src + j + 2);
      const Word three = ZeroByteFlags(a ^ b) & ZeroByteFlags(b ^ c);
      if (three != 0) return j + FirstSetByte(three);
    }
    for (; j + 2 < count; ++j) {
      if (src[j] == src[j + 1] && src[j] == src[j + 2]) return j;
    }
    return count;
  }

  // Copies a quick unit's literal of at most 30 bytes as 32: reads
  // src[0 .. 31], writes dst[0 .. 31]. The bytes behind the literal are
  // scratch of the record's room, written over by what follows.
  static void CopyLiteral(uint8_t* dst, const uint8_t* src) {
    const Bytes16 low = Load16(src);
    const Bytes16 high = Load16(src + 16);
    Store16(dst, low);
    Store16(dst + 16, high);
  }

  static int32_t RunLength(const uint8_t* src, int32_t run, int32_t count) {
    const uint8_t v = src[run];
    int32_t i = run + 3;
    if (i >= count || src[i] != v) return 3;
    const Word pattern = Broadcast(v);
    for (; i + kWordBytes <= count; i += kWordBytes) {
      const Word differ = LoadWord(src + i) ^ pattern;
      if (differ != 0) return i + FirstSetByte(differ) - run;
    }
    while (i < count && src[i] == v) ++i;
    return i - run;
  }
};

#if defined(INKBAND_X86)

// 16 bytes at a time.
struct Sse2Runs {
  static constexpr bool kWindows = true;
  static constexpr bool kWideLiterals = true;  // quick literals of up to 126 bytes
  INKBAND_TARGET_SSE2 static __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  // Bit k set where src[base + k], src[base + k + 1], src[base + k + 2]
  // are equal.
  INKBAND_TARGET_SSE2 static uint32_t Threes(const uint8_t* src, int32_t base) {
    const __m128i a = Load(src + base);
    const __m128i b = Load(src + base + 1);
    const __m128i c = Load(src + base + 2);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
  }
  // Bit k set where src[base + k] differs from the pattern's byte.
  INKBAND_TARGET_SSE2 static uint32_t Differ(const uint8_t* src, int32_t base, __m128i pattern) {
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(src + base), pattern))) & 0xFFFFu;
  }
  // Bit k set where src[w + k] == src[w + k + 1], for the 64 positions of
  // the window at w (reads src[w .. w + 64]).
  INKBAND_TARGET_SSE2 static uint32_t Equal16(const uint8_t* src, int32_t w) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(src + w), Load(src + w + 1))));
  }
  INKBAND_TARGET_SSE2 static uint64_t EqualNeighbours(const uint8_t* src, int32_t w) {
    const uint64_t low = Equal16(src, w) | Equal16(src, w + 16) << 16;
    const uint64_t high = Equal16(src, w + 32) | Equal16(src, w + 48) << 16;
    return low | high << 32;
  }

  // The portable copy: its 16-byte moves are vector moves here.
  INKBAND_TARGET_SSE2 static void CopyLiteral(uint8_t* dst, const uint8_t* src) { WordRuns::CopyLiteral(dst, src); }
  // A quick literal of up to 126 bytes as 128: reads src[0 .. 127], writes
  // dst[0 .. 127], every load before the first store. One copy of fixed
  // size costs less than a branch on the literal's length, which follows
  // no pattern.
  INKBAND_TARGET_SSE2 static void CopyWideLiteral(uint8_t* dst, const uint8_t* src) {
    __m128i v[8];
    for (int k = 0; k < 8; ++k) v[k] = Load(src + 16 * k);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), v[k]);
  }

  INKBAND_TARGET_SSE2 static int32_t NextRunOfThree(const uint8_t* src, int32_t j, int32_t count) {
    if (count < 18) return WordRuns::NextRunOfThree(src, j, count);
    for (; j + 17 < count; j += 16) {
      const uint32_t three = Threes(src, j);
      if (three != 0) return j + __builtin_ctz(three);
    }
    if (j + 2 < count) {
      const int32_t base = count - 18;
      const uint32_t three = Threes(src, base) >> (j - base);
      if (three != 0) return j + __builtin_ctz(three);
    }
    return count;
  }

  INKBAND_TARGET_SSE2 static int32_t RunLength(const uint8_t* src, int32_t run, int32_t count) {
    const uint8_t v = src[run];
    int32_t i = run + 3;
    if (count < 16) return WordRuns::RunLength(src, run, count);
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(v));
    for (; i + 16 <= count; i += 16) {
      const uint32_t differ = Differ(src, i, pattern);
      if (differ != 0) return i + __builtin_ctz(differ) - run;
    }
    if (i < count) {
      const int32_t base = count - 16;
      const uint32_t differ = Differ(src, base, pattern) >> (i - base);
      if (differ != 0) return i + __builtin_ctz(differ) - run;
    }
    return count - run;
  }
};

// 32 bytes at a time.
struct Avx2Runs {
  static constexpr bool kWindows = true;
  static constexpr bool kWideLiterals = true;
  INKBAND_TARGET_AVX2 static __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  INKBAND_TARGET_AVX2 static uint32_t Threes(const uint8_t* src, int32_t base) {
    const __m256i a = Load(src + base);
    const __m256i b = Load(src + base + 1);
    const __m256i c = Load(src + base + 2);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, b), _mm256_cmpeq_epi8(b, c))));
  }
  INKBAND_TARGET_AVX2 static uint32_t Differ(const uint8_t* src, int32_t base, __m256i pattern) {
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(src + base), pattern)));
  }
  INKBAND_TARGET_AVX2 static uint64_t Equal32(const uint8_t* src, int32_t w) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(src + w), Load(src + w + 1))));
  }
  INKBAND_TARGET_AVX2 static uint64_t EqualNeighbours(const uint8_t* src, int32_t w) {
    return Equal32(src, w) | Equal32(src, w + 32) << 32;
  }

  // As Sse2Runs::CopyLiteral, one vector of 32 bytes.
  INKBAND_TARGET_AVX2 static void CopyLiteral(uint8_t* dst, const uint8_t* src) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), Load(src));
  }
  // As Sse2Runs::CopyWideLiteral, four vectors of 32 bytes.
  INKBAND_TARGET_AVX2 static void CopyWideLiteral(uint8_t* dst, const uint8_t* src) {
    const __m256i a = Load(src);
    const __m256i b = Load(src + 32);
    const __m256i c = Load(src + 64);
    const __m256i d = Load(src + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 96), d);
  }

  INKBAND_TARGET_AVX2 static int32_t NextRunOfThree(const uint8_t* src, int32_t j, int32_t count) {
    if (count < 34) return Sse2Runs::NextRunOfThree(src, j, count);
    for (; j + 33 < count; j += 32) {
      const uint32_t three = Threes(src, j);
      if (three != 0) return j + __builtin_ctz(three);
    }
    if (j + 2 < count) {
      const int32_t base = count - 34;
      const uint32_t three = Threes(src, base) >> (j - base);
      if (three != 0) return j + __builtin_ctz(three);
    }
    return count;
  }

  INKBAND_TARGET_AVX2 static int32_t RunLength(const uint8_t* src, int32_t run, int32_t count) {
    const uint8_t v = src[run];
    int32_t i = run + 3;
    if (count < 32) return Sse2Runs::RunLength(src, run, count);
    const __m256i pattern = _mm256_set1_epi8(static_cast<char>(v));
    for (; i + 32 <= count; i += 32) {
      const uint32_t differ = Differ(src, i, pattern);
      if (differ != 0) return i + __builtin_ctz(differ) - run;
    }
    if (i < count) {
      const int32_t base = count - 32;
      const uint32_t differ = Differ(src, base, pattern) >> (i - base);
      if (differ != 0) return i + __builtin_ctz(differ) - run;
    }
    return count - run;
  }
};

#endif  // INKBAND_X86

// --- The encoder -------------------------------------------------------------

// The encoder's output position and its one open literal: the literal whose
// control byte may still grow (null when none is open).
struct PackState {
  uint8_t* out;
  uint8_t* literalControl;
  int32_t literalBytes;
};

// Opens a literal (its control byte is written as bytes join it).
inline void OpenLiteral(PackState& s) {
  s.literalControl = s.out++;
  s.literalBytes = 0;
}

// Appends src[i .. end - 1], a stretch of runs of one and two bytes only,
// under the merging rule:
//   - no literal open: a pair is a repeat (FF v), a single opens a literal;
//   - a literal of at most 125 bytes takes every run, a pair as two bytes:
//     so bytes are copied in bulk until the literal holds 126;
//   - a literal of 126 or 127 bytes: a pair opens a new literal (01 v v),
//     a single joins, and at 128 bytes the literal is closed.
// Inside the stretch, src[k] == src[k + 1] means k begins a pair: a byte
// equal to both neighbours would be a run of three.
[[gnu::always_inline]] inline void AppendShortRuns(PackState& s, const uint8_t* src, int32_t i, int32_t end) {
  while (i < end) {
    if (s.literalControl == nullptr) {
      if (i + 1 < end && src[i] == src[i + 1]) {
        s.out = WriteRepeat(s.out, src[i], 2);
        i += 2;
        continue;
      }
      OpenLiteral(s);
    } else if (s.literalBytes >= kLongLiteral) {
      if (i + 1 < end && src[i] == src[i + 1]) {
        OpenLiteral(s);
        s.out[0] = src[i];
        s.out[1] = src[i];
        s.out += 2;
        s.literalBytes = 2;
        *s.literalControl = 0x01;
        i += 2;
        continue;
      }
      *s.out++ = src[i++];
      *s.literalControl = static_cast<uint8_t>(s.literalBytes++);
      if (s.literalBytes == kMaxLiteral) s.literalControl = nullptr;
      continue;
    }

    // Below 126 bytes everything joins up to the 126th byte. (A pair that
    // the 126th byte begins joins as well: its second byte then follows as
    // a single, which comes to the same bytes.)
    int32_t take = kLongLiteral - s.literalBytes;
    if (take > end - i) take = end - i;
    CopyBytes(s.out, src + i, take);
    s.out += take;
    i += take;
    s.literalBytes += take;
    *s.literalControl = static_cast<uint8_t>(s.literalBytes - 1);
  }
}

// A run of three or more: closes the open literal and becomes repeats of 128
// from the front; a remainder of one byte opens a literal.
inline void AppendRepeat(PackState& s, uint8_t v, int32_t copies) {
  s.literalControl = nullptr;
  while (copies > kMaxRepeat) {
    s.out = WriteRepeat(s.out, v, kMaxRepeat);
    copies -= kMaxRepeat;
  }
  if (copies == 1) {
    OpenLiteral(s);
    *s.out++ = v;
    *s.literalControl = 0x00;
    s.literalBytes = 1;
  } else {
    s.out = WriteRepeat(s.out, v, copies);
  }
}

// The quick unit's slack, from its copy widths: a literal is copied as one
// block of kLiteralCopy bytes (kWideLiteralCopy for wide ones), starting
// behind the optional pair. So the unit may read kPairBytes + the copy's
// width from its start (its reach), and takes stretches of at most the
// copy's width less the pair (a stretch with its pair, or one without a
// pair whose copy then still has the pair's room to spare).
constexpr int32_t kPairBytes = 2;
constexpr int32_t kLiteralCopy = 32;
constexpr int32_t kWideLiteralCopy = 128;
constexpr int32_t kQuickReach = kPairBytes + kLiteralCopy;
constexpr int32_t kWideReach = kPairBytes + kWideLiteralCopy;
constexpr int32_t kQuickStretch = kLiteralCopy - kPairBytes;
constexpr int32_t kWideStretch = kWideLiteralCopy - kPairBytes;
static_assert(kQuickReach == 34 && kWideReach == 130 && kQuickStretch == 30, "the quick unit's slack");
static_assert(kWideStretch == kLongLiteral, "a wide stretch is at most the literal the merging rule keeps open");
static_assert(kWideLiteralCopy == kMaxLiteral, "a wide copy is one whole literal");

// Which of the unit's first neighbours are equal: bit 0 when src[i] ==
// src[i + 1], bit 2 when src[i + 2] == src[i + 3] (other bits ignored), as
// a window's mask of equal neighbours gives them for a unit starting at
// the window's first byte.
inline uint32_t LeadingPairs(const uint8_t* src, int32_t i) {
  return static_cast<uint32_t>(src[i] == src[i + 1]) | static_cast<uint32_t>(src[i + 2] == src[i + 3]) << 2;
}

// The stretch src[i .. run - 1] of runs of one and two bytes, then the run
// of `length` (at least 3) at `run`, in the common case: no literal open, a
// stretch of at most 30 bytes (126 where the width copies wide literals
// and the line goes on for kWideReach bytes) that holds at most one pair at
// its start, and a run of at most 128. That is an optional repeat of two
// (the pair: no literal is open), one literal, and one repeat, written
// without a branch on the lengths: a part that is not there writes bytes
// that the next part then overwrites. (Pairs inside the literal join it:
// it holds fewer than 126 bytes before any of them.) False, with nothing
// changed, when the unit is not of this kind; src[i .. i + kQuickReach - 1]
// must be readable, and with `wide` src[i .. i + kWideReach - 1]: the caller
// knows that i + kWideReach <= count. The literal is copied as 32 bytes (or
// 128 when it is longer than 30), so out[0 .. kQuickReach] (or
// out[0 .. kWideReach]) is written, the bytes behind the unit's output
// being scratch. That lies in the record's room:
// a unit starts at the line's start or behind a run of three, where the
// output so far is at most i + i / 126 bytes (see PackedBound), and
// i + kQuickReach <= count (or i + kWideReach <= count).
template <class Runs>
[[gnu::always_inline]] inline bool AppendQuickUnit(uint8_t*& out, const uint8_t* src, int32_t i, int32_t run,
                                                   int32_t length, uint32_t leadingPairs, bool wide) {
  const int32_t n = run - i;
  const int32_t pair = static_cast<int32_t>(leadingPairs & 1u) & static_cast<int32_t>(n >= 2);
  const int32_t m = n - 2 * pair;
  const int32_t secondPair = static_cast<int32_t>((leadingPairs >> 2) & 1u) & pair & static_cast<int32_t>(m >= 2);
  const int32_t longest = Runs::kWideLiterals && wide ? kWideStretch : kQuickStretch;
  if ((static_cast<int32_t>(n > longest) | ((length - 1) >> 7) | secondPair) != 0) return false;
  // Every byte the unit takes from src is loaded before its first store:
  // a load issued behind stores whose addresses the processor cannot yet
  // tell apart from it may wait for them. So the literal goes first, into
  // its place behind the optional repeat of two; without the pair, that
  // repeat's second byte lands on the literal's first byte, and is the same
  // byte.
  const uint8_t first = src[i];
  const uint8_t value = src[run];
  uint8_t* o = out;
  uint8_t* const literalTo = o + 2 * pair + 1;
  const uint8_t* const literalFrom = src + i + 2 * pair;
  // Most literals are short: they take one vector, the long ones four.
  if constexpr (Runs::kWideLiterals) {
    if (n > kQuickStretch) {
      Runs::CopyWideLiteral(literalTo, literalFrom);
    } else {
      Runs::CopyLiteral(literalTo, literalFrom);
    }
  } else {
    Runs::CopyLiteral(literalTo, literalFrom);
  }
  o[0] = RepeatControl(2);
  o[1] = first;
  o += 2 * pair;
  o[0] = static_cast<uint8_t>(m - 1);
  o += m + (m != 0 ? 1 : 0);
  o[0] = RepeatControl(length);  // over the byte past an odd literal
  o[1] = value;
  out = o + 2;
  return true;
}

// The rule step by step, for the units that are not quick: kept out of
// line so that the quick path stays small.
[[gnu::noinline]] void AppendUnitStepByStep(PackState& s, const uint8_t* src, int32_t i, int32_t run,
                                             int32_t length) {
  AppendShortRuns(s, src, i, run);
  AppendRepeat(s, src[run], length);
}

// Any unit whose first kQuickReach bytes are readable: quickly when it can,
// else by the rule step by step. The output position is kept in `out`, a
// register of the caller's loop, and handed to the state only for the
// step-by-step path.
template <class Runs>
[[gnu::always_inline]] inline void AppendUnit(PackState& s, uint8_t*& out, const uint8_t* src, int32_t i,
                                              int32_t run, int32_t length, uint32_t leadingPairs, bool wide) {
  if (s.literalControl == nullptr && AppendQuickUnit<Runs>(out, src, i, run, length, leadingPairs, wide)) return;
  s.out = out;
  AppendUnitStepByStep(s, src, i, run, length);
  out = s.out;
}

// The encoder over one width of run detection: the stretch before each run
// of three or more in bulk, then the run.
//
// The vector widths first go through the line a window of 64 positions at a
// time: its mask of equal neighbours, held in a register, gives every run
// of three that starts in it, and the length of each run that ends in it,
// one unit after another without another load. Only a run that reaches the
// window's end is measured by RunLength. The last bytes of the line, too
// few for a whole window, get one search per run.
template <class Runs>
[[gnu::always_inline]] inline int32_t PackLineWith(uint8_t* out, const uint8_t* src, int32_t count) {
  PackState s = {out, nullptr, 0};
  uint8_t* o = out;
  int32_t i = 0;
  if constexpr (Runs::kWindows) {
    // Positions 0 .. 62 of a window can begin a run of three (the last one
    // lacks its second pair). A window is taken while its bytes and a quick
    // unit's reach from any of its positions lie in the line. A unit begins
    // inside the window, or earlier, before windows without a run of three.
    constexpr int32_t kPositions = 63;
    constexpr int32_t kReach = kPositions + kQuickReach;
    int32_t w = 0;
    while (w + kReach <= count) {
      // Every unit of the window starts before w + kPositions: where the
      // line goes on for kWideReach bytes from there, all of them may copy
      // wide literals.
      const bool wide = w + kPositions + kWideReach <= count;
      const uint64_t equal = Runs::EqualNeighbours(src, w);
      // A run of three starts where a block of such positions begins: the
      // blocks of two runs lie at least one position apart, and the next
      // run begins behind the one before. So the units of a window follow
      // one another by clearing the lowest bit, without a chain through
      // each run's length.
      const uint64_t three = equal & (equal >> 1);
      uint64_t starts = three & ~(three << 1);
      if (i > w) starts &= ~uint64_t{0} << (i - w);
      while (starts != 0) {
        const auto offset = static_cast<int32_t>(__builtin_ctzll(starts));
        starts &= starts - 1;
        const int32_t run = w + offset;
        // The run ends at the first unequal neighbour from `offset` on, when
        // that lies in the window.
        const uint64_t unequal = ~equal >> offset;
        const int32_t length =
            unequal != 0 ? static_cast<int32_t>(__builtin_ctzll(unequal)) + 1 : Runs::RunLength(src, run, count);
        // The window's mask gives the unit's leading pairs (bits 0 and 2 from
        // its start) while position i - w + 2 is still one of the window's.
        constexpr int32_t kLastMaskedStart = kPositions - 1 - 2;
        static_assert(kLastMaskedStart == 60);
        const uint32_t leading = i >= w && i - w <= kLastMaskedStart ? static_cast<uint32_t>(equal >> (i - w))
                                                                      : LeadingPairs(src, i);
        AppendUnit<Runs>(s, o, src, i, run, length, leading, wide);
        i = run + length;
        if (i - w >= kPositions) break;
      }
      // The next window starts where this one's runs of three could no
      // longer be seen, or behind the last run.
      w = i - w > kPositions ? i : w + kPositions;
    }
  }
  while (i < count) {
    const int32_t run = Runs::NextRunOfThree(src, i, count);
    if (run == count) {
      s.out = o;
      AppendShortRuns(s, src, i, count);
      o = s.out;
      break;
    }
    const int32_t length = Runs::RunLength(src, run, count);
    if (i + kQuickReach <= count) {
      AppendUnit<Runs>(s, o, src, i, run, length, LeadingPairs(src, i), i + kWideReach <= count);
    } else {
      s.out = o;
      AppendUnitStepByStep(s, src, i, run, length);
      o = s.out;
    }
    i = run + length;
  }
  return static_cast<int32_t>(o - out);
}

#if defined(INKBAND_X86)
INKBAND_TARGET_SSE2 int32_t PackLineSse2(uint8_t* out, const uint8_t* src, int32_t count) {
  return PackLineWith<Sse2Runs>(out, src, count);
}
INKBAND_TARGET_AVX2 int32_t PackLineAvx2(uint8_t* out, const uint8_t* src, int32_t count) {
  return PackLineWith<Avx2Runs>(out, src, count);
}
#endif

// Zero run bytes for n zero bytes: 2 per started 128. This and PackedBound
// serve the debug check of AppendLine.
[[maybe_unused]] int32_t ZeroRunSize(int32_t n) {
  return n > 0 ? 2 * ((n + kMaxRepeat - 1) / kMaxRepeat) : 0;
}

// Upper bound of PackLine's output for `count` bytes. Every literal costs
// one control byte and every repeat saves at least nothing, so the output is
// the input plus one byte per literal less the savings of the repeats. A new
// literal opens at the start, after a literal of at least 126 bytes (a pair
// that no longer fits, or a single after a closed literal of 128, possibly
// behind repeats of two), or after a run of three or more, which saves at
// least the byte the new literal costs. Literals of 126 bytes or more are at
// most count / 126, which gives count + 1 + count / 126.
[[maybe_unused]] int32_t PackedBound(int32_t count) {
  return count > 0 ? count + 1 + count / kLongLiteral : 0;
}

}  // namespace

int32_t EncodeZeroRun(uint8_t* out, int32_t n) {
  uint8_t* p = out;
  while (n > kMaxRepeat) {
    p = WriteRepeat(p, 0x00, kMaxRepeat);
    n -= kMaxRepeat;
  }
  // 1 - n as a byte: 0x00 for one zero (a one-byte literal), a repeat for
  // 2 to 128.
  p[0] = static_cast<uint8_t>(1 - n);
  p[1] = 0x00;
  p += 2;
  return static_cast<int32_t>(p - out);
}

int32_t PackLine(uint8_t* out, const uint8_t* src, int32_t count) {
#if defined(INKBAND_X86)
  switch (CurrentSimdLevel()) {
    case SimdLevel::kAvx2: return PackLineAvx2(out, src, count);
    case SimdLevel::kSse2: return PackLineSse2(out, src, count);
    default: break;
  }
#endif
  return PackLineWith<WordRuns>(out, src, count);
}

void AppendLine(const LineSpan& span, BufferChunk* chunk, const uint8_t* lineData) {
  if (span.isBlank == kSpanBlank) {
    CloseLine(chunk);
    return;
  }
  assert(span.firstByte >= 0 && "inked span before the start of the line");
  const int32_t count = span.lastByte - span.firstByte + 1;
  // Band and carry chunks are sized for the worst case of every line they
  // take; debug builds check that room before writing, whatever the line's
  // bytes compress to.
  assert((chunk->cur - chunk->start) + ZeroRunSize(span.firstByte) + PackedBound(count) + 1 <=
             chunk->capacity &&
         "line record past its chunk");

  // Zeros before the span are sent from their number alone, whatever the
  // line buffer holds there.
  uint8_t* p = chunk->cur;
  if (span.firstByte > 0) p += EncodeZeroRun(p, span.firstByte);
  if (count > 0) p += PackLine(p, lineData + span.firstByte, count);
  *p++ = kEndOfLine;

  const auto size = static_cast<int32_t>(p - chunk->cur);
  chunk->cur = p;
  AddBlockLength(chunk, size);
}

}  // namespace inkband
