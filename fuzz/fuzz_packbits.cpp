// fuzz_packbits: line compression against a reference decoder and a
// reference encoder of the merging rule. Up to a
// band's eight lines, each a random span of a line buffer, go into one
// raster block chunk sized as page setup sizes it; the block is decoded
// with a decoder written here from the record format alone, and every line
// must come back as the zeros before its span followed by the span's bytes,
// and every record must be byte for byte the one the merging rule writes.
// Every record stays within the bound the chunk sizing relies on, the block
// within its chunk (ASan watches the chunk's end) and its length field is
// the body's length. Oracles abort().
//
// Input: two bytes of buffer size, then per line a span and its contents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "command/command.h"
#include "fuzz_input.h"
#include "line_patterns.h"
#include "line_reference.h"
#include "mode/mode.h"
#include "simd_level.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxInputSize = 4096;
constexpr int kLinesPerBand = 8;
// The largest line buffer of a page setup that is accepted: 32,244 pixels
// at 2 bits per pixel, or 16,122 at 4.
constexpr int32_t kMaxBufferBytes = 8062;

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_packbits: %s\n", what);
  std::abort();
}

// The bytes of the record at `at` (the reference's decoder); moves `at`
// behind it.
Bytes DecodeRecord(const uint8_t* body, size_t size, size_t* at) {
  Bytes line;
  const char* error = "";
  const bool decoded = inkband_reference::DecodeLineRecord(body, size, at, &line, &error);
  Require(decoded, error);
  return line;
}

// The line record as the merging rule writes it, from the rule alone (the
// reference's encoder).
Bytes ReferenceRecord(const uint8_t* line, int32_t firstByte, int32_t lastByte, bool blank) {
  const inkband_reference::Span span{static_cast<int16_t>(blank ? 1 : 0), firstByte, lastByte};
  Bytes out(static_cast<size_t>(2 * (lastByte + 2) + 16));
  out.resize(static_cast<size_t>(inkband_reference::LineRecord(span, line, out.data())));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return 0;
  size = inkband_fuzz::TakeSimdLevel(data, size);
  inkband_fuzz::FuzzInput in(data, size);
  const auto bufferBytes = static_cast<int32_t>(in.Range(2, kMaxBufferBytes));
  const int32_t capacity = inkband::BandChunkCapacity(bufferBytes, kLinesPerBand);

  // The chunk exactly as large as page setup makes it.
  Bytes storage(static_cast<size_t>(capacity));
  inkband::BufferChunk chunk{storage.data(), nullptr, storage.data(), capacity, 0};
  inkband::ResetBlock(&chunk);

  std::vector<Bytes> expected;
  const int lines = static_cast<int>(in.Range(1, kLinesPerBand));
  for (int row = 0; row < lines; ++row) {
    Bytes buffer(static_cast<size_t>(bufferBytes));
    inkband_fuzz::FillLine(in, &buffer);
    inkband::LineSpan span = inkband::kResetSpan;
    const uint8_t kind = in.Byte();
    if (kind < 16) {
      span.isBlank = inkband::kSpanBlank;
    } else {
      // A span that ends at the line's last byte (the byte before the
      // buffer's spare one), or anywhere in the buffer.
      span.isBlank = inkband::kSpanInked;
      span.firstByte = static_cast<int32_t>(in.Range(0, bufferBytes - 2));
      span.lastByte = kind < 128 ? bufferBytes - 2 : static_cast<int32_t>(in.Range(span.firstByte, bufferBytes - 1));
      if (kind >= 240) span.firstByte = 0;
    }
    span.rowInBand = static_cast<int16_t>(row);

    const auto before = chunk.cur - chunk.start;
    inkband::AppendLine(span, &chunk, buffer.data());
    const auto record = static_cast<int32_t>(chunk.cur - chunk.start - before);
    Require(record >= 1, "empty record");
    const Bytes reference = ReferenceRecord(buffer.data(), span.firstByte, span.lastByte, span.isBlank == 1);
    Require(Bytes(chunk.start + before, chunk.cur) == reference, "record differs from the merging rule's");
    // The bound the chunk sizing relies on holds for any span of the
    // buffer. The tighter one it derives from, B + 2 + (B - 4) / 126 for a
    // buffer of B bytes, holds for spans of the line itself, which never
    // reach the buffer's spare last byte.
    Require(record <= inkband::LineRecordBound(bufferBytes), "record beyond the sizing bound");
    if (span.isBlank == 1 || span.lastByte <= bufferBytes - 2) {
      Require(record <= bufferBytes + 2 + (bufferBytes - 4) / 126, "record beyond the worst case");
    }

    Bytes line;
    if (span.isBlank != 1) {
      line.assign(static_cast<size_t>(span.firstByte), 0);
      line.insert(line.end(), buffer.begin() + span.firstByte, buffer.begin() + span.lastByte + 1);
    }
    expected.push_back(std::move(line));
  }

  // Header, length field and every record.
  const size_t used = static_cast<size_t>(chunk.cur - chunk.start);
  Require(used <= static_cast<size_t>(capacity), "block past its chunk");
  Require(storage[0] == 0x1B && storage[1] == 0x28 && storage[2] == 0x46, "block header");
  const size_t length = size_t{storage[3]} | size_t{storage[4]} << 8;
  Require(length == used - 5, "block length field is not the body's length");
  size_t at = 0;
  for (const Bytes& line : expected) {
    Require(DecodeRecord(storage.data() + 5, length, &at) == line, "line decodes to other bytes");
  }
  Require(at == length, "bytes after the last record");
  return 0;
}
