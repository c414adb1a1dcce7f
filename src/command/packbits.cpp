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
#include <utility>

#include "command/command.h"
#include "platform/vectors.h"

namespace inkband {
namespace {

constexpr int32_t kMaxLiteral = format::kLiteralMax;  // bytes per literal (control 0x7F)
constexpr int32_t kMaxRepeat = format::kRepeatMax;    // copies per repeat (control 0x81)
constexpr int32_t kRepeatBase = format::kRepeatBase;  // control of a repeat of n copies: 257 - n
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

// Zero run bytes for n zero bytes: 2 per started 128. This and PackedBound
// serve the debug checks of the encoder and of AppendLine.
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

// --- Run detection ---------------------------------------------------------
//
// Runs<T> gives, for each vector type T of platform/vectors.h,
// NextRunOfThree(src, from, count): the first index p in [from, count - 2)
// with src[p] == src[p + 1] == src[p + 2], or `count` when there is none;
// and RunLength(src, run, count): the length of the run that starts there
// (at least 3). The vector widths also give EqualNeighbours(src, w): for
// the 64 positions from w, which begin a pair of equal bytes, for whole
// windows inside the line. All read only bytes 0 .. count - 1 of src. A
// vector that would reach past the line is replaced by one that ends at its
// last byte and so overlaps bytes already looked at; what it finds before
// `from` (or inside the run) is dropped. A line shorter than that vector
// goes to the next narrower width, down to bytes one at a time.
//
// When the search starts where a run ended (or at byte 0), the first such p
// begins a run: the byte before it is either the end of that run, unlike
// src[p], or itself part of an earlier match.

// A window of equal-neighbour positions: 64, one bit each.
constexpr int32_t kWindowBytes = 64;

// The copy widths of a quick unit's literal (see AppendQuickUnit): a short
// literal as one block of kLiteralCopy bytes, a wide one as a whole literal.
constexpr int32_t kLiteralCopy = 32;
constexpr int32_t kWideLiteralCopy = kMaxLiteral;

template <class T>
struct Runs {
  using V = typename T::V;
  static constexpr int32_t W = T::kBytes;
  // The word width takes no windows (one search per run) and copies quick
  // literals of at most kQuickStretch bytes; the vector widths take windows
  // and copy quick literals of up to kWideStretch bytes.
  static constexpr bool kWindows = !simd::kIsNarrowest<T>;
  static constexpr bool kWideLiterals = kWindows;
  static_assert(kLiteralCopy % W == 0 && kWideLiteralCopy % W == 0 && kWindowBytes % W == 0,
                "the copies and the window are whole vectors");

  // The positions k where src[base + k], src[base + k + 1], src[base + k + 2]
  // are equal (reads src[base .. base + W + 1]).
  INKBAND_INLINE static typename T::Mask Threes(const uint8_t* src, int32_t base) {
    V a, b, c;
    T::Load(a, src + base);
    T::Load(b, src + base + 1);
    T::Load(c, src + base + 2);
    T::Equal(a, a, b);
    T::Equal(c, b, c);
    T::And(a, c);
    return T::MaskOf(a);
  }

  // The positions k where src[base + k] differs from the pattern's byte.
  INKBAND_INLINE static typename T::Mask Differ(const uint8_t* src, int32_t base, const V& pattern) {
    V v;
    T::Load(v, src + base);
    return T::DifferBytes(v, pattern);
  }

  // Bit k set where src[w + k] == src[w + k + 1], for the kWindowBytes
  // positions of the window at w (reads src[w .. w + kWindowBytes]).
  // Bit k set where src[at + k] == src[at + k + 1], for the kBytes
  // positions of one vector at `at`.
  INKBAND_INLINE static typename T::Mask EqualAt(const uint8_t* src, int32_t at) {
    V a, b;
    T::Load(a, src + at);
    T::Load(b, src + at + 1);
    return T::EqualBytes(a, b);
  }
  // The same for the vectors 0 .. K - 1 from `at`, gathered in one mask.
  template <int32_t... K>
  INKBAND_INLINE static typename T::Mask EqualVectorsAt(const uint8_t* src, int32_t at,
                                                        std::integer_sequence<int32_t, K...>) {
    return (... | (EqualAt(src, at + K * W) << (K * W)));
  }
  // Bit k set where src[w + k] == src[w + k + 1], for the kWindowBytes
  // positions of the window at w (reads src[w .. w + kWindowBytes]). Each
  // half of the window is gathered in one mask first.
  INKBAND_INLINE static uint64_t EqualNeighbours(const uint8_t* src, int32_t w) {
    constexpr int32_t kHalf = kWindowBytes / 2;
    static_assert(kHalf % W == 0 && kHalf <= 8 * static_cast<int32_t>(sizeof(typename T::Mask)),
                  "a half window is whole vectors of one mask");
    constexpr auto kVectors = std::make_integer_sequence<int32_t, kHalf / W>{};
    return T::Bits(EqualVectorsAt(src, w, kVectors)) | T::Bits(EqualVectorsAt(src, w + kHalf, kVectors)) << kHalf;
  }

  // A quick unit's literal of at most kQuickStretch bytes as kLiteralCopy:
  // reads src[0 .. kLiteralCopy - 1], writes dst[0 .. kLiteralCopy - 1].
  // The bytes behind the literal are scratch of the record's room, written
  // over by what follows.
  INKBAND_INLINE static void CopyLiteral(uint8_t* dst, const uint8_t* src) {
    simd::CopyBlock<T, kLiteralCopy>(dst, src);
  }
  // A quick literal of up to kWideStretch bytes as kWideLiteralCopy. One
  // copy of fixed size costs less than a branch on the literal's length,
  // which follows no pattern.
  INKBAND_INLINE static void CopyWideLiteral(uint8_t* dst, const uint8_t* src) {
    simd::CopyBlock<T, kWideLiteralCopy>(dst, src);
  }

  INKBAND_INLINE static int32_t NextRunOfThree(const uint8_t* src, int32_t j, int32_t count) {
    if (count < W + 2) {
      if constexpr (simd::kIsNarrowest<T>) {
        for (; j + 2 < count; ++j) {
          if (src[j] == src[j + 1] && src[j] == src[j + 2]) return j;
        }
        return count;
      } else {
        return Runs<typename T::Narrower>::NextRunOfThree(src, j, count);
      }
    }
    for (; j + W + 1 < count; j += W) {
      const auto three = Threes(src, j);
      if (three != 0) return j + T::First(three);
    }
    if (j + 2 < count) {
      const int32_t base = count - W - 2;
      const auto three = T::Drop(Threes(src, base), j - base);
      if (three != 0) return j + T::First(three);
    }
    return count;
  }

  INKBAND_INLINE static int32_t RunLength(const uint8_t* src, int32_t run, int32_t count) {
    const uint8_t v = src[run];
    int32_t i = run + 3;
    if constexpr (simd::kIsNarrowest<T>) {
      if (i >= count || src[i] != v) return 3;
    }
    if (count < W) {
      if constexpr (simd::kIsNarrowest<T>) {
        while (i < count && src[i] == v) ++i;
        return i - run;
      } else {
        return Runs<typename T::Narrower>::RunLength(src, run, count);
      }
    }
    V pattern;
    T::Splat(pattern, v);
    for (; i + W <= count; i += W) {
      const auto differ = Differ(src, i, pattern);
      if (differ != 0) return i + T::First(differ) - run;
    }
    if (i < count) {
      const int32_t base = count - W;
      const auto differ = T::Drop(Differ(src, base, pattern), i - base);
      if (differ != 0) return i + T::First(differ) - run;
    }
    return count - run;
  }
};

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
constexpr int32_t kQuickReach = kPairBytes + kLiteralCopy;
constexpr int32_t kWideReach = kPairBytes + kWideLiteralCopy;
constexpr int32_t kQuickStretch = kLiteralCopy - kPairBytes;
constexpr int32_t kWideStretch = kWideLiteralCopy - kPairBytes;
static_assert(kQuickReach == 34 && kWideReach == 130 && kQuickStretch == 30, "the quick unit's slack");
static_assert(kWideStretch == kLongLiteral, "a wide stretch is at most the literal the merging rule keeps open");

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
//
// `line` is the record's room (out's start and the line's byte count), for
// the debug checks of these bounds.
struct LineRoom {
  const uint8_t* out;
  int32_t count;
};

template <class Runs>
[[gnu::always_inline]] inline bool AppendQuickUnit(uint8_t*& out, const uint8_t* src, int32_t i, int32_t run,
                                                   int32_t length, uint32_t leadingPairs, bool wide,
                                                   [[maybe_unused]] LineRoom line) {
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
  [[maybe_unused]] const int32_t copy = Runs::kWideLiterals && n > kQuickStretch ? kWideLiteralCopy : kLiteralCopy;
  assert(i + kPairBytes + copy <= line.count && "the unit reads inside the line");
  assert(o - line.out <= i + i / kLongLiteral && "a unit starts within the record bound");
  assert(literalTo + copy <= line.out + PackedBound(line.count) && "the unit's scratch lies in the record's room");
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
                                              int32_t run, int32_t length, uint32_t leadingPairs, bool wide,
                                              LineRoom line) {
  if (s.literalControl == nullptr && AppendQuickUnit<Runs>(out, src, i, run, length, leadingPairs, wide, line)) {
    return;
  }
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
  const LineRoom line = {out, count};
  uint8_t* o = out;
  int32_t i = 0;
  if constexpr (Runs::kWindows) {
    // Positions 0 .. 62 of a window can begin a run of three (the last one
    // lacks its second pair). A window is taken while its bytes and a quick
    // unit's reach from any of its positions lie in the line. A unit begins
    // inside the window, or earlier, before windows without a run of three.
    constexpr int32_t kPositions = kWindowBytes - 1;
    constexpr int32_t kReach = kPositions + kQuickReach;
    static_assert(kReach >= kWindowBytes + 1, "a window's neighbours lie in the line");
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
        static_assert(kLastMaskedStart + 2 < kWindowBytes, "the second leading pair is a bit of the mask");
        const uint32_t leading = i >= w && i - w <= kLastMaskedStart ? static_cast<uint32_t>(equal >> (i - w))
                                                                      : LeadingPairs(src, i);
        assert(run >= i && run + length <= count && "a run of the window lies behind the unit's start");
        AppendUnit<Runs>(s, o, src, i, run, length, leading, wide, line);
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
      AppendUnit<Runs>(s, o, src, i, run, length, LeadingPairs(src, i), i + kWideReach <= count, line);
    } else {
      s.out = o;
      AppendUnitStepByStep(s, src, i, run, length);
      o = s.out;
    }
    i = run + length;
  }
  assert(o - out <= PackedBound(count) && "the line within its record bound");
  return static_cast<int32_t>(o - out);
}

// --- One entry point per width, compiled for its instructions ---------------

int32_t PackLineWords(uint8_t* out, const uint8_t* src, int32_t count) {
  return PackLineWith<Runs<simd::WordVector>>(out, src, count);
}
#if defined(INKBAND_X86)
INKBAND_TARGET_SSE2 int32_t PackLineSse2(uint8_t* out, const uint8_t* src, int32_t count) {
  return PackLineWith<Runs<simd::Sse2Vector>>(out, src, count);
}
INKBAND_TARGET_AVX2 int32_t PackLineAvx2(uint8_t* out, const uint8_t* src, int32_t count) {
  return PackLineWith<Runs<simd::Avx2Vector>>(out, src, count);
}
#endif

constexpr simd::KernelTable<int32_t, uint8_t*, const uint8_t*, int32_t> kPackLine =
    INKBAND_KERNELS(PackLineWords, PackLineSse2, PackLineAvx2);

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
  return simd::RunAtLevel(kPackLine, out, src, count);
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
