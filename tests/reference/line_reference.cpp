/*
 * Reduces a plane line to its inked bytes and codes them as a line record. FindInkedPixels narrows
 * a pixel range, TrimSpan turns the result into bytes with masked edges, and MeasureSpan uses that
 * to decide blankness. TakePlaneLine and SplitPlaneLine clean a line first and return its Span.
 * LineRecord then needs that Span together with the buffer it was measured on: EncodeZeroRun codes
 * the leading zeros, PackLine the rest. DecodeLineRecord reverses the coding. Nothing is kept
 * between calls, and callers supply the line and output buffers.
 */
#include "line_reference.h"


namespace inkband_reference {
namespace {

constexpr int kMaxPixelIndex = 32767;
constexpr int kMaxLiteral = inkband::format::kLiteralMax;
constexpr int kMaxRepeat = inkband::format::kRepeatMax;
constexpr uint8_t kEndOfLine = inkband::format::kEndOfLine;
constexpr const uint8_t (&kLevelsLow)[8] = inkband::format::kSplitLevelsLow;
constexpr const uint8_t (&kLevelsHigh)[8] = inkband::format::kSplitLevelsHigh;

// Log2 of the pixels per byte; -1 marks a depth the search must refuse before anything divides by
// it.
int ShiftOfBits(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: return 0;
    case 4: return 1;
    case 2: return 2;
    case 1: return 3;
    default: return -1;
  }
}

// The value of pixel k: position 0 of a byte holds its most significant bits.
unsigned PixelAt(const uint8_t* data, int bitsPerPixel, int k) {
  const int perByte = 8 / bitsPerPixel;
  const int position = k % perByte;
  const unsigned byte = data[k / perByte];
  // At 2 bits, pixel 5 is position 1 of byte 1, so the byte moves right by 8 - 4 = 4 and the mask
  // 3 keeps bits 5 and 4.
  return (byte >> (8 - (position + 1) * bitsPerPixel)) & ((1u << bitsPerPixel) - 1u);
}

constexpr Span kBlank = {1, 0, 0};

}  // namespace

int FindInkedPixels(const uint8_t* data, int bitsPerPixel, int16_t* start, int16_t* count) {
  const int shift = ShiftOfBits(bitsPerPixel);
  if (data == nullptr || start == nullptr || count == nullptr || shift < 0) return -1;
  const int first = *start;
  const int n = *count;
  if (first < 0 || n < 0 || first + n > kMaxPixelIndex) return -1;
  // An empty range is a success and leaves start alone, as does a range without ink.
  if (n == 0) return 0;
  const int end = first + n;
  const int perByte = 1 << shift;

  // Forward, one pixel at a time; a zero byte wholly inside the range is
  // passed at once.
  int found = -1;
  for (int k = first; k < end;) {
    // Both range checks matter: a byte that is only partly in the range goes pixel by pixel, so k
    // neither skips pixels nor passes end.
    if (k % perByte == 0 && k + perByte <= end && data[k / perByte] == 0) {
      k += perByte;
      continue;
    }
    if (PixelAt(data, bitsPerPixel, k) != 0) {
      found = k;
      break;
    }
    ++k;
  }
  if (found < 0) {
    *count = 0;
    return 0;
  }

  // Backward the same way; the pixel found forward stops it at the latest.
  int last = end - 1;
  for (;;) {
    // The skipped byte must not reach below found, so this loop cannot run off the front of the
    // range.
    if ((last + 1) % perByte == 0 && last + 1 - perByte >= found && data[last / perByte] == 0) {
      last -= perByte;
      continue;
    }
    if (PixelAt(data, bitsPerPixel, last) != 0) break;
    --last;
  }
  *start = static_cast<int16_t>(found);
  *count = static_cast<int16_t>(last - found + 1);
  return 0;
}

int TrimSpan(const uint8_t* data, int bitsPerPixel, int16_t* start, int16_t* count, Edges* edges) {
  if (data == nullptr || start == nullptr || count == nullptr || edges == nullptr) return -1;
  // Cleared before the search, so the edges are 0 on a refusal too.
  edges->first = 0;
  edges->last = 0;
  if (FindInkedPixels(data, bitsPerPixel, start, count) != 0) return -1;
  if (*count == 0) {
    *start = 0;
    return 0;
  }
  const int perByte = 8 / bitsPerPixel;
  const int first = *start;
  const int past = first + *count;
  // Counts the whole bytes between the two edge bytes. At 2 bits with first 5 and past 14 this is
  // 3 - 1 - 1 = 1: byte 1 is the first edge, byte 2 is whole and byte 3 is the partial last edge.
  int after = past / perByte - first / perByte - 1;
  unsigned firstEdge = data[first / perByte];
  if (first % perByte != 0) firstEdge &= 0xFFu >> (first % perByte * bitsPerPixel);
  unsigned lastEdge = 0;
  if (past % perByte != 0) {
    lastEdge = data[past / perByte] & (0xFFu << (8 - past % perByte * bitsPerPixel)) & 0xFFu;
  }
  // The stretch starts and ends inside one byte, so both masks apply to it. At 2 bits, first 5 and
  // past 7 give 0x3F and 0xFC, which leaves 0x3C of byte 1.
  if (after < 0) {
    after = 0;
    firstEdge &= lastEdge;
    lastEdge = 0;
  }
  *start = static_cast<int16_t>(first / perByte);
  *count = static_cast<int16_t>(after);
  edges->first = static_cast<uint8_t>(firstEdge);
  edges->last = static_cast<uint8_t>(lastEdge);
  return 0;
}

Span MeasureSpan(const uint8_t* data, int shift, int16_t width, int16_t left, int16_t right) {
  if (data == nullptr || left == width) return kBlank;
  if (left < 0) return {-1, 0, 0};
  const int f = left >> shift;
  // Inclusive index of the last byte: width 64, right 8 and shift 2 give 55 >> 2 = 13.
  const int l = (width - right - 1) >> shift;
  int first = f;
  while (first <= l && data[first] == 0) ++first;
  if (first > l) return kBlank;
  int last = l;
  while (data[last] == 0) --last;

  int16_t start = left;
  auto count = static_cast<int16_t>(width - right - left);
  Edges edges{};
  if (TrimSpan(data, 8 >> shift, &start, &count, &edges) != 0) return {-1, first, last};
  // A non-zero byte may hold nothing but pixels outside left and right. The byte scan sees such a
  // byte, the pixel search does not, and the line is blank.
  if (edges.first == 0) return kBlank;
  return {0, first, last};
}

Span TakePlaneLine(const uint8_t* data, int shift, int16_t width, int16_t left, int16_t right,
                   uint8_t* own) {
  if (data == nullptr || left == width) return kBlank;
  const int f = left >> shift;
  const int l = (width - right - 1) >> shift;
  // A range of zero bytes is blank and is not copied.
  bool inked = left < 0;
  // A negative left counts as inked, so the line reaches MeasureSpan and comes back refused
  // instead of blank.
  for (int k = f < 0 ? 0 : f; k <= l; ++k) inked = inked || data[k] != 0;
  if (!inked) return kBlank;
  for (int k = f < 0 ? 0 : f; k <= l; ++k) own[k] = data[k];
  int16_t start = left;
  auto count = static_cast<int16_t>(width - right - left);
  Edges edges{};
  if (TrimSpan(own, 8 >> shift, &start, &count, &edges) == 0 && edges.first != 0) {
    own[start] = edges.first;
    // The last edge sits one past the count whole bytes that follow start. A zero edge means there
    // is no partial byte, and writing it would wipe a byte outside the stretch.
    if (edges.last != 0) own[start + count + 1] = edges.last;
  }
  return MeasureSpan(own, shift, width, left, right);
}

SplitSpans SplitPlaneLine(uint8_t* data, int16_t width, int16_t left, int16_t right, uint8_t* low,
                          uint8_t* high, int32_t* outBytes) {
  *outBytes = 0;
  if (data == nullptr || left == width) return {kBlank, kBlank};

  // The caller's edge bytes masked, the bytes before the range cleared.
  int16_t start = left;
  auto count = static_cast<int16_t>(width - right - left);
  Edges edges{};
  if (TrimSpan(data, 4, &start, &count, &edges) == 0) {
    if (edges.first != 0) data[start] = edges.first;
    if (edges.last != 0) data[start + count + 1] = edges.last;
  }
  // These bytes are converted along with the rest, because the loops below start at byte 0 and the
  // outputs are measured from pixel 0.
  for (int k = 0; k < (left >> 1); ++k) data[k] = 0;

  // Every nibble through its level table; an odd width adds a zero byte.
  const int nIn = ((width - right - 1) >> 1) + 1;
  // Width 5 with right 0 reads 3 bytes and writes 4, the last one zero.
  const int nOut = nIn + ((width & 1) != 0 ? 1 : 0);
  for (int k = 0; k < nOut; ++k) {
    low[k] = 0;
    high[k] = 0;
  }
  for (int k = 0; k < nIn; ++k) {
    for (int half = 0; half < 2; ++half) {
      const unsigned v = half == 0 ? data[k] >> 4 : data[k] & 0x0Fu;
      // The tables have eight entries, so input values 8 to 15 become level 0 in both outputs.
      const unsigned lo = v < 8 ? kLevelsLow[v] : 0;
      const unsigned hi = v < 8 ? kLevelsHigh[v] : 0;
      const int bit = half == 0 ? 4 : 0;
      low[k] = static_cast<uint8_t>(low[k] | (lo << bit));
      high[k] = static_cast<uint8_t>(high[k] | (hi << bit));
    }
  }
  *outBytes = nOut;
  const auto outWidth = static_cast<int16_t>(nOut * 2);
  return {MeasureSpan(low, 1, outWidth, 0, 0), MeasureSpan(high, 1, outWidth, 0, 0)};
}

// The code byte is 257 - n modulo 256: n = 5 gives FC. A remainder of 1 gives 00, a literal
// holding one zero byte. The loop stops at kMaxRepeat or below, so the end-of-line value 80 never
// appears as a code. n must be at least 1, since 0 would give 01, a two-byte literal.
int32_t EncodeZeroRun(uint8_t* out, int32_t n) {
  int32_t size = 0;
  while (n > kMaxRepeat) {
    out[size++] = 0x81;
    out[size++] = 0x00;
    n -= kMaxRepeat;
  }
  out[size++] = static_cast<uint8_t>(1 - n);
  out[size++] = 0x00;
  return size;
}

// Works on maximal runs and patches the open literal's control byte as it grows. A B B C becomes
// 00 A, then 02 A B B, then 03 A B B C. A pair with no literal open is written as a repeat, FF v.
int32_t PackLine(uint8_t* out, const uint8_t* src, int32_t count) {
  int32_t size = 0;
  int32_t open = -1;  // position of the open literal's control byte
  int32_t held = 0;   // bytes in the open literal
  int32_t i = 0;
  while (i < count) {
    // The next maximal run of equal bytes.
    const uint8_t v = src[i];
    int32_t b = 1;
    while (i + b < count && src[i + b] == v) ++b;
    i += b;

    // A single joins the open literal; a literal of 128 is closed.
    if (open >= 0 && b == 1) {
      out[size++] = v;
      // The control byte is the length minus one, which is held before the increment.
      out[open] = static_cast<uint8_t>(held++);
      if (held == kMaxLiteral) open = -1;
      continue;
    }
    // A pair joins a literal of at most 125 bytes, or opens a new one.
    if (open >= 0 && b == 2) {
      // A pair brings a literal to 127 at most, so only singles can fill it and this branch needs
      // no closing check.
      if (held <= 125) {
        out[size++] = v;
        out[size++] = v;
        held += 2;
        out[open] = static_cast<uint8_t>(held - 1);
      } else {
        open = size;
        out[size++] = 0x01;
        out[size++] = v;
        out[size++] = v;
        held = 2;
      }
      continue;
    }
    // Anything else closes the literal: repeats of 128 from the front, and
    // a remainder of one opens a literal.
    open = -1;
    while (b > kMaxRepeat) {
      out[size++] = 0x81;
      out[size++] = v;
      b -= kMaxRepeat;
    }
    // Reached by a single with no literal open and by the rest of a longer run: 129 equal bytes
    // give 81 v, then 00 v, and that literal stays open for what follows.
    if (b == 1) {
      open = size;
      out[size++] = 0x00;
      out[size++] = v;
      held = 1;
    } else {
      out[size++] = static_cast<uint8_t>(257 - b);
      out[size++] = v;
    }
  }
  return size;
}

int32_t LineRecord(const Span& span, const uint8_t* line, uint8_t* out) {
  int32_t size = 0;
  if (span.isBlank != 1) {
    // A run of zero length has no code, hence the test. Zero bytes behind lastByte are not coded
    // at all.
    if (span.firstByte > 0) size += EncodeZeroRun(out, span.firstByte);
    const int32_t count = span.lastByte - span.firstByte + 1;
    if (count > 0) size += PackLine(out + size, line + span.firstByte, count);
  }
  out[size++] = kEndOfLine;
  return size;
}

std::vector<uint8_t> LineRecord(const Span& span, const uint8_t* line) {
  // The buffer is sized for every byte up to lastByte, leading zeros included, then cut to the
  // size actually written.
  const int32_t bytes = span.lastByte + 1 > 0 ? span.lastByte + 1 : 1;
  std::vector<uint8_t> record(static_cast<size_t>(LineRecordBound(bytes + 1)));
  record.resize(static_cast<size_t>(LineRecord(span, line, record.data())));
  return record;
}

// Appends without clearing `line`. On failure the bytes decoded so far stay in it, and *at stays
// behind the last code byte read.
bool DecodeLineRecord(const uint8_t* body, size_t size, size_t* at, std::vector<uint8_t>* line,
                      const char** error) {
  for (;;) {
    if (*at >= size) {
      *error = "record without end-of-line byte";
      return false;
    }
    const uint8_t c = body[(*at)++];
    if (c == kEndOfLine) return true;
    if (c < kEndOfLine) {
      const size_t n = size_t{c} + 1;
      // Data ending exactly at size passes here; the next turn then reports the missing
      // end-of-line byte.
      if (*at + n > size) {
        *error = "literal runs past the record";
        return false;
      }
      line->insert(line->end(), body + *at, body + *at + n);
      *at += n;
    } else {
      if (*at >= size) {
        *error = "repeat runs past the record";
        return false;
      }
      // 81 repeats the next byte 128 times, FF twice.
      line->insert(line->end(), size_t{257} - c, body[(*at)++]);
    }
  }
}

}  // namespace inkband_reference
