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
#include <cassert>
#include <cstring>

#include "command/command.h"

namespace inkband {
namespace {

constexpr int32_t kMaxLiteral = 128;  // bytes per literal (control 0x7F)
constexpr int32_t kMaxRepeat = 128;   // copies per repeat (control 0x81)
constexpr int32_t kRepeatBase = 257;  // control of a repeat of n copies: 257 - n
// A pair of equal bytes merges into an open literal that holds at most this
// many bytes (it then holds at most 127, so the literal stays open).
constexpr int32_t kMaxLiteralBeforePair = 125;
// A literal this long no longer takes a pair: the pair opens a new literal.
constexpr int32_t kLongLiteral = kMaxLiteralBeforePair + 1;

constexpr uint8_t RepeatControl(int32_t copies) {
  return static_cast<uint8_t>(kRepeatBase - copies);
}

// Writes a repeat of 2 to 128 copies of v; returns the position behind it.
uint8_t* WriteRepeat(uint8_t* out, uint8_t v, int32_t copies) {
  out[0] = RepeatControl(copies);
  out[1] = v;
  return out + 2;
}

// Run detection. A later word-at-a-time version replaces these two helpers
// alone: the encoder sees the input only through them.

// The first index j in [from, count - 1) with src[j] == src[j + 1], or
// `count` when there is none. Everything before j is a stretch of runs of
// one byte each.
int32_t NextEqualPair(const uint8_t* src, int32_t from, int32_t count) {
  for (int32_t j = from; j + 1 < count; ++j) {
    if (src[j] == src[j + 1]) return j;
  }
  return count;
}

// Length of the run of bytes equal to src[from] that starts at `from`.
int32_t RunLength(const uint8_t* src, int32_t from, int32_t count) {
  int32_t end = from + 1;
  while (end < count && src[end] == src[from]) ++end;
  return end - from;
}

// The encoder's output position and its one open literal: the literal whose
// control byte may still grow (null when none is open).
struct PackState {
  uint8_t* out;
  uint8_t* literalControl;
  int32_t literalBytes;
};

// Appends `n` bytes, each its own run, to the literals: they fill the open
// literal, and every further 128 bytes begin a new one. A literal that
// reaches 128 bytes is closed.
void AppendSingles(PackState& s, const uint8_t* bytes, int32_t n) {
  while (n > 0) {
    if (s.literalControl == nullptr) {
      s.literalControl = s.out++;
      s.literalBytes = 0;
    }
    int32_t take = kMaxLiteral - s.literalBytes;
    if (take > n) take = n;
    std::memcpy(s.out, bytes, static_cast<size_t>(take));
    s.out += take;
    bytes += take;
    n -= take;
    s.literalBytes += take;
    *s.literalControl = static_cast<uint8_t>(s.literalBytes - 1);
    if (s.literalBytes == kMaxLiteral) s.literalControl = nullptr;
  }
}

// A run of exactly two equal bytes: merged into an open literal that has
// room for it without reaching 128, a new two-byte literal after a longer
// one, and a repeat when no literal is open.
void AppendPair(PackState& s, uint8_t v) {
  if (s.literalControl != nullptr && s.literalBytes <= kMaxLiteralBeforePair) {
    s.out[0] = v;
    s.out[1] = v;
    s.out += 2;
    s.literalBytes += 2;
    *s.literalControl = static_cast<uint8_t>(s.literalBytes - 1);
  } else if (s.literalControl != nullptr) {
    s.literalControl = s.out;
    s.literalBytes = 2;
    s.out[0] = 0x01;
    s.out[1] = v;
    s.out[2] = v;
    s.out += 3;
  } else {
    s.out = WriteRepeat(s.out, v, 2);
  }
}

// A run of three or more: closes the open literal and becomes repeats of 128
// from the front; a remainder of one byte opens a literal.
void AppendRepeat(PackState& s, uint8_t v, int32_t copies) {
  s.literalControl = nullptr;
  while (copies > kMaxRepeat) {
    s.out = WriteRepeat(s.out, v, kMaxRepeat);
    copies -= kMaxRepeat;
  }
  if (copies == 1) {
    AppendSingles(s, &v, 1);
  } else {
    s.out = WriteRepeat(s.out, v, copies);
  }
}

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
  PackState s = {out, nullptr, 0};
  int32_t i = 0;
  while (i < count) {
    // The stretch before the next equal pair consists of runs of one byte.
    const int32_t pair = NextEqualPair(src, i, count);
    AppendSingles(s, src + i, pair - i);
    if (pair == count) break;
    // A run of two or more starts at `pair`.
    const int32_t length = RunLength(src, pair, count);
    if (length == 2) {
      AppendPair(s, src[pair]);
    } else {
      AppendRepeat(s, src[pair], length);
    }
    i = pair + length;
  }
  return static_cast<int32_t>(s.out - out);
}

void AppendLine(const LineSpan& span, BufferChunk* chunk, const uint8_t* lineData) {
  if (span.isBlank == 1) {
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

// A line of a buffer of B bytes has z leading zeros and a span of c bytes
// with z + c <= B - 1. Its record is at most 2 per started 128 zeros, plus
// c + 1 + c / 126 for the span, plus the end-of-line byte: at worst (z = 1)
// B + 2 + (B - 2) / 126, within B + B / 64 + 4. Band and carry chunks are
// sized from this bound.
int32_t LineRecordBound(int32_t bufferBytes) { return bufferBytes + bufferBytes / 64 + 4; }

}  // namespace inkband
