// Command templates and the writers that append them to chunks. Templates are
// constant; the variable bytes (band height, skip count, block length) are
// written into the output chunk only.
#include <cassert>
#include <cstring>

#include "command/command.h"

namespace inkband {
namespace {

using namespace format;

// ESC ( letter and the data length, low byte first.
#define INKBAND_COMMAND(letter, length) kEscape, kIntroducer, letter, (length) & 0xFF, (length) >> 8

constexpr uint8_t kSetupTemplate[kSetupCommandSize] = {INKBAND_COMMAND(kSetupLetter, kOneByteData), kSetupData};
constexpr uint8_t kPageHeaderI[kCommandHeaderSize + kOneByteData] = {INKBAND_COMMAND(kPageLetterI, kOneByteData),
                                                                    kSetupData};
constexpr uint8_t kPageHeaderJ[kCommandHeaderSize] = {INKBAND_COMMAND(kBandHeightLetter, kOneByteData)};  // + height
constexpr uint8_t kBlockTemplate[kBlockHeaderSize] = {INKBAND_COMMAND(kRasterLetter, 0)};
constexpr uint8_t kSkipTemplate[kCommandHeaderSize] = {INKBAND_COMMAND(kSkipLetter, kSkipDataLength)};  // + count
static_assert(sizeof kPageHeaderI + sizeof kPageHeaderJ + kOneByteData == kPageHeaderSize);
static_assert(sizeof kSkipTemplate + kSkipDataLength == kSkipCommandSize);

// Plane-selection commands: one letter per plane whose block follows, in
// plane order.
constexpr uint8_t kSelectK[] = {INKBAND_COMMAND(kSelectLetter, 1), kBlack};
constexpr uint8_t kSelectCmy[] = {INKBAND_COMMAND(kSelectLetter, 3), kCyan, kMagenta, kYellow};
constexpr uint8_t kSelectCmyk[] = {INKBAND_COMMAND(kSelectLetter, 4), kCyan, kMagenta, kYellow, kBlack};
constexpr uint8_t kSelectSix[kMaxColorSelectSize] = {
    INKBAND_COMMAND(kSelectLetter, 6), kCyan, kMagenta, kYellow, kCyan | kSecondPlaneBit,
    kMagenta | kSecondPlaneBit, kYellow | kSecondPlaneBit};
#undef INKBAND_COMMAND

struct ColorSelectCommand {
  int16_t selection;
  int16_t layout;
  const uint8_t* bytes;
  int32_t size;
};

// Every combination that has a command; all others send none. The one-plane
// layout never uses the all-planes form: its only plane is its exclusive one.
// clang-format off
constexpr ColorSelectCommand kColorSelectCommands[] = {
  {ColorSelectExclusive, 2, kSelectK,    sizeof kSelectK},     // black alone
  {ColorSelectExclusive, 3, kSelectK,    sizeof kSelectK},     // black of four planes
  {ColorSelectAll,       1, kSelectCmy,  sizeof kSelectCmy},   // three planes
  {ColorSelectAll,       3, kSelectCmyk, sizeof kSelectCmyk},  // four planes
  {ColorSelectAll,       4, kSelectSix,  sizeof kSelectSix},   // six planes from three
};
// clang-format on

// Appends bytes at `cur`; debug builds check the chunk's capacity.
void Append(BufferChunk* chunk, const uint8_t* bytes, int32_t n) {
  assert(chunk->cur + n <= chunk->start + chunk->capacity && "writer past its chunk");
  std::memcpy(chunk->cur, bytes, static_cast<size_t>(n));
  chunk->cur += n;
}

const ColorSelectCommand* FindColorSelect(int16_t selection, int16_t layout) {
  for (const ColorSelectCommand& command : kColorSelectCommands) {
    if (command.selection == selection && command.layout == layout) return &command;
  }
  // GCOVR_EXCL_START a selection without a command: EmitBand never asks for one (unit-tested)
  return nullptr;
  // GCOVR_EXCL_STOP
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

int32_t WriteSkip(BufferChunk* chunk, int32_t count) {
  if (count <= 0 || count > kMaxSkipBands) return 0;
  // The band count is the one big-endian number of the stream.
  const uint8_t bands[2] = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)};
  Append(chunk, kSkipTemplate, sizeof kSkipTemplate);
  Append(chunk, bands, sizeof bands);
  return kSkipCommandSize;
}

int32_t SkipCommandCount(int32_t count) {
  if (count <= 0) return 0;
  return count / kMaxSkipBands + (count % kMaxSkipBands != 0 ? 1 : 0);
}

void EmitSkips(OutputContext* ctx, int32_t count) {
  if (count <= 0) return;
  // Full commands of 32767 bands from the front, then the rest. Each command
  // normally gets a chunk and a list entry of its own; in a bulk reservation
  // the commands of this skip share one chunk (reserved with room for all of
  // them) and one entry, which sends the same bytes in the same order.
  const bool bulk = ctx->reservation.bulkSkips;
  BufferChunk* chunk = bulk ? TakeReservedChunk(ctx) : nullptr;
  int32_t remaining = count;
  while (remaining > 0) {
    const int32_t bands = remaining > kMaxSkipBands ? kMaxSkipBands : remaining;
    if (!bulk) chunk = TakeReservedChunk(ctx);
    WriteSkip(chunk, bands);
    if (!bulk) AppendListEntry(ctx, chunk);
    remaining -= bands;
  }
  if (bulk) AppendListEntry(ctx, chunk);
}

int32_t WriteColorSelect(BufferChunk* chunk, int16_t selection, int16_t layout) {
  const ColorSelectCommand* command = FindColorSelect(selection, layout);
  if (command == nullptr) return 0;
  Append(chunk, command->bytes, command->size);
  return command->size;
}

}  // namespace inkband
