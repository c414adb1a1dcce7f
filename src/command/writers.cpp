// Command templates and the writers that append them to chunks. Templates are
// constant; the variable bytes (band height, skip count, block length) are
// written into the output chunk only.
#include <cassert>
#include <cstring>

#include "command/command.h"

namespace inkband {
namespace {

constexpr uint8_t kSetupTemplate[kSetupCommandSize] = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};
constexpr uint8_t kPageHeaderI[6] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01};
constexpr uint8_t kPageHeaderJ[5] = {0x1B, 0x28, 0x4A, 0x01, 0x00};  // + band height
constexpr uint8_t kBlockTemplate[kBlockHeaderSize] = {0x1B, 0x28, 0x46, 0x00, 0x00};

// Appends bytes at `cur`; debug builds check the chunk's capacity.
void Append(BufferChunk* chunk, const uint8_t* bytes, int32_t n) {
  assert(chunk->cur + n <= chunk->start + chunk->capacity && "writer past its chunk");
  std::memcpy(chunk->cur, bytes, static_cast<size_t>(n));
  chunk->cur += n;
}

}  // namespace

void WriteSetupCommand(BufferChunk* chunk) { Append(chunk, kSetupTemplate, kSetupCommandSize); }

void WritePageHeader(const OutputContext* ctx, BufferChunk* chunk) {
  Append(chunk, kPageHeaderI, sizeof kPageHeaderI);
  Append(chunk, kPageHeaderJ, sizeof kPageHeaderJ);
  const uint8_t bandHeight = static_cast<uint8_t>(ctx->linesPerBand & 0xFF);
  Append(chunk, &bandHeight, 1);
}

void ResetBlock(BufferChunk* chunk) {
  chunk->cur = chunk->start;
  Append(chunk, kBlockTemplate, kBlockHeaderSize);
}

uint16_t BlockBodyLength(const BufferChunk* chunk) {
  return static_cast<uint16_t>(chunk->start[3] | (chunk->start[4] << 8));
}

void AddBlockLength(BufferChunk* chunk, int32_t n) {
  // 16-bit arithmetic, low byte first.
  const auto length = static_cast<uint16_t>(BlockBodyLength(chunk) + n);
  chunk->start[3] = static_cast<uint8_t>(length & 0xFF);
  chunk->start[4] = static_cast<uint8_t>(length >> 8);
}

void CloseLine(BufferChunk* chunk) {
  Append(chunk, &kEndOfLine, 1);
  AddBlockLength(chunk, 1);
}

}  // namespace inkband
