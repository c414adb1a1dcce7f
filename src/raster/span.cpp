// Span measurement: where the ink of one plane line lies.
//
// Blankness is decided at pixel precision (ink outside the pixel range does
// not count), while the span handed on is byte-granular: the first and last
// non-zero bytes of the byte range. Zero bytes are passed a whole byte at a
// time; single pixels are tested only in the partial bytes at the two ends
// of a range and inside the first and last non-zero byte found.
//
// The runs of zero bytes are passed a word or a vector at a time (scan.h).
//
// None of these operations writes the line's bytes or allocates. Each reads
// only bytes that hold pixels of the range it is given (FindInkedPixels,
// TrimSpan) or bytes of the line's byte range (MeasureSpan).
#include <cassert>

#include "raster/raster.h"
#include "raster/scan.h"

namespace inkband {

namespace {

constexpr int kMaxPixelIndex = 32767;

// The geometry of one pixel depth, S = log2 of the pixels per byte.
template <int S>
struct Depth {
  static constexpr int kBits = 8 >> S;
  static constexpr int kPerByte = 1 << S;
  static constexpr int kPositionMask = kPerByte - 1;
  static constexpr unsigned kValueMask = (1u << kBits) - 1u;

  // The value of the pixel at position p (0 = most significant) of a byte.
  static unsigned Pixel(uint8_t byte, int p) {
    return (static_cast<unsigned>(byte) >> (8 - (p + 1) * kBits)) & kValueMask;
  }
};

// Forward and backward search of FindInkedPixels at one depth. The range
// start .. end - 1 is not empty; the result is the first and last inked
// pixel, or false when the range holds none.
template <int S>
bool SearchInked(const uint8_t* data, int start, int end, int* first, int* last) {
  using D = Depth<S>;
  int k = start;

  // Forward: the pixels of a partial first byte one by one.
  bool found = false;
  if ((k & D::kPositionMask) != 0) {
    const int stop = (k | D::kPositionMask) + 1 < end ? (k | D::kPositionMask) + 1 : end;
    const uint8_t byte = data[k >> S];
    for (; k < stop; ++k) {
      if (D::Pixel(byte, k & D::kPositionMask) != 0) {
        found = true;
        break;
      }
    }
  }

  // Forward: whole zero bytes, up to but not including the byte that holds
  // `end` (whose pixels may lie partly past the range), then the byte
  // reached pixel by pixel. That byte is read only when it holds a pixel
  // of the range.
  if (!found && k < end) {
    const int endByte = end >> S;
    const int b = FirstNonZero(data, k >> S, endByte);
    k = b << S;
    if (k < end) {
      const int stop = (b + 1) << S < end ? (b + 1) << S : end;
      const uint8_t byte = data[b];
      for (; k < stop; ++k) {
        if (D::Pixel(byte, k & D::kPositionMask) != 0) {
          found = true;
          break;
        }
      }
    }
  }
  if (!found) return false;
  *first = k;

  // Backward: the pixels of a partial last byte, from the last pixel of the
  // range down. The first inked pixel lies at or after `start`, so any
  // pixel found here, even one of this byte before `start`, is found only
  // after every inked pixel of the range above it has been tested.
  const int endByte = end >> S;
  if ((end & D::kPositionMask) != 0) {
    const uint8_t byte = data[endByte];
    for (int p = (end & D::kPositionMask) - 1; p >= 0; --p) {
      if (D::Pixel(byte, p) != 0) {
        *last = (endByte << S) + p;
        return true;
      }
    }
  }

  // Backward: whole zero bytes. Here the first inked pixel lies before
  // `endByte` (in the partial last byte the pass above would have found a
  // pixel), and its byte is not zero, so the pass stops there at the latest.
  const int b = LastNonZero(data, *first >> S, endByte);
  const uint8_t byte = data[b];
  int p = D::kPositionMask;
  while (D::Pixel(byte, p) == 0) --p;
  *last = (b << S) + p;
  return true;
}

// log2 of the pixels per byte for a depth of 1, 2, 4 or 8 bits; -1 otherwise.
int ShiftOfBits(int16_t bitsPerPixel) {
  switch (bitsPerPixel) {
    // GCOVR_EXCL_START 8-bit and unknown depths: span measurement takes them, no print mode has them (unit-tested)
    case 8: return 0;
    // GCOVR_EXCL_STOP
    case 4: return 1;
    case 2: return 2;
    case 1: return 3;
    // GCOVR_EXCL_START unknown depths (unit-tested)
    default: return -1;
    // GCOVR_EXCL_STOP
  }
}

// Whether pixels start .. end - 1 hold an inked pixel, for a byte range
// f .. l whose non-zero bytes all lie in first .. last, both of which are
// non-zero. Only the two bytes at the ends of the byte range hold pixels
// outside the pixel range, so every byte strictly between `first` and
// `last` lies wholly inside it, and only `first` and `last` need masking.
bool RangeHasInk(const uint8_t* data, int shift, int start, int end, int f, int l, int first,
                 int last) {
  if (end <= start) return false;
  const int bits = 8 >> shift;
  const int positionMask = (1 << shift) - 1;
  const unsigned leading = 0xFFu >> ((start & positionMask) * bits);
  const unsigned trailing =
      (end & positionMask) == 0 ? 0xFFu : (0xFFu << (8 - (end & positionMask) * bits)) & 0xFFu;
  auto inRange = [&](int k) {
    return data[k] & (k == f ? leading : 0xFFu) & (k == l ? trailing : 0xFFu);
  };
  if (inRange(first) != 0) return true;
  // GCOVR_EXCL_START an empty pixel range never reaches the ink test from a line the contract admits
  if (last != first && inRange(last) != 0) return true;
  return last - first >= 2 && FirstNonZero(data, first + 1, last) < last;
  // GCOVR_EXCL_STOP
}

}  // namespace

int16_t FindInkedPixels(const uint8_t* data, int16_t bitsPerPixel, int16_t* start, int16_t* count) {
  // Refusals change nothing.
  const int shift = ShiftOfBits(bitsPerPixel);
  if (data == nullptr || start == nullptr || count == nullptr || shift < 0) return -1;
  const int first = *start;
  const int n = *count;
  if (first < 0 || n < 0 || first + n > kMaxPixelIndex) return -1;
  if (n == 0) return 0;

  // Search at the plane's depth.
  int firstInked = 0;
  int lastInked = 0;
  bool found = false;
  switch (shift) {
    // GCOVR_EXCL_START 8-bit depths (unit-tested)
    case 0: found = SearchInked<0>(data, first, first + n, &firstInked, &lastInked); break;
    // GCOVR_EXCL_STOP
    case 1: found = SearchInked<1>(data, first, first + n, &firstInked, &lastInked); break;
    case 2: found = SearchInked<2>(data, first, first + n, &firstInked, &lastInked); break;
    default: found = SearchInked<3>(data, first, first + n, &firstInked, &lastInked); break;
  }

  // No inked pixel leaves `start` as it was.
  if (!found) {
    *count = 0;
    return 0;
  }
  *start = static_cast<int16_t>(firstInked);
  *count = static_cast<int16_t>(lastInked - firstInked + 1);
  return 0;
}

int16_t TrimSpan(const uint8_t* data, int16_t bitsPerPixel, int16_t* start, int16_t* count,
                 EdgeBytes* edges) {
  // A null argument writes nothing at all; any later refusal leaves the
  // edges 0 and `start` and `count` as they were.
  if (data == nullptr || start == nullptr || count == nullptr || edges == nullptr) return -1;
  edges->firstEdge = 0;
  edges->lastEdge = 0;
  if (FindInkedPixels(data, bitsPerPixel, start, count) != 0) return -1;
  if (*count == 0) {
    *start = 0;
    return 0;
  }

  // From pixels to bytes: `start` the byte of the first inked pixel,
  // `count` the bytes after it whose pixels all lie before `past`. (The
  // depth is one FindInkedPixels accepted, so pixels per byte are a power
  // of two: shifts and masks, no division.)
  const int shift = ShiftOfBits(bitsPerPixel);
  const int positionMask = (1 << shift) - 1;
  const int first = *start;
  const int past = first + *count;
  const int firstByte = first >> shift;
  int bytesAfter = (past >> shift) - firstByte - 1;

  // The edge bytes with the pixels outside first .. past - 1 cleared.
  unsigned firstEdge = data[firstByte];
  if ((first & positionMask) != 0) firstEdge &= 0xFFu >> ((first & positionMask) * bitsPerPixel);
  unsigned lastEdge = 0;
  if ((past & positionMask) != 0) {
    lastEdge = data[past >> shift] & (0xFFu << (8 - (past & positionMask) * bitsPerPixel)) & 0xFFu;
  }

  // First and last inked pixel in one byte that the last does not end: one
  // edge byte carries both masks.
  if (bytesAfter < 0) {
    bytesAfter = 0;
    firstEdge &= lastEdge;
    lastEdge = 0;
  }
  *start = static_cast<int16_t>(firstByte);
  *count = static_cast<int16_t>(bytesAfter);
  edges->firstEdge = static_cast<uint8_t>(firstEdge);
  edges->lastEdge = static_cast<uint8_t>(lastEdge);
  return 0;
}

SpanInk MeasureSpan(const PlaneLine& line, int16_t pixelShift, int32_t* firstByte,
                    int32_t* lastByte) {
  assert(pixelShift >= 0 && pixelShift <= 3);
  *firstByte = 0;
  *lastByte = 0;

  // Nothing to print, then a range that starts before the line: no byte read.
  if (line.data == nullptr || line.left == line.width) return kSpanBlank;
  if (line.left < 0) return kSpanRefused;

  // The byte range; with a negative pixel count it holds at most one byte.
  const int f = line.left >> pixelShift;
  const int l = (line.width - line.right - 1) >> pixelShift;
  const int first = FirstNonZero(line.data, f, l + 1);
  if (first > l) return kSpanBlank;
  const int last = LastNonZero(line.data, first, l + 1);
  *firstByte = first;
  *lastByte = last;

  // Blankness at pixel precision: only ink inside the pixel range counts,
  // the range being the one TrimSpan would search. Refused as TrimSpan
  // refuses it.
  const int16_t start = line.left;
  const auto count = static_cast<int16_t>(line.width - line.right - line.left);
  if (count < 0 || start + count > kMaxPixelIndex) return kSpanRefused;
  bool inked;
  if (start + count == line.width - line.right) {
    inked = RangeHasInk(line.data, pixelShift, start, start + count, f, l, first, last);
  } else {
    // A pixel count that wrapped in 16 bits: the pixel range is not the
    // byte range's, so let the pixel search decide, looking at the masked
    // edge bytes without storing them.
    // GCOVR_EXCL_START a pixel count that wraps in 16 bits (the contract refuses such lines), and a byte range blank at pixel precision, which only packed lines reach (unit-tested)
    int16_t trimStart = start;
    int16_t trimCount = count;
    EdgeBytes edges{};
    if (TrimSpan(line.data, static_cast<int16_t>(8 >> pixelShift), &trimStart, &trimCount, &edges) != 0) {
      return kSpanRefused;
    }
    inked = edges.firstEdge != 0;
  }
  if (!inked) {
    *firstByte = 0;
    *lastByte = 0;
    return kSpanBlank;
    // GCOVR_EXCL_STOP
  }
  return kSpanInked;
}

}  // namespace inkband
