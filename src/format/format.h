// The facts of the command stream and of the job settings, written once:
// command letters and framing, the settings fields and their codes, the
// plane layouts and their plane counts, the six-plane split's levels, the
// bound of a line record and, from it, the widest line each depth takes.
//
// Header-only, constant and free of the module's state: the module, its
// tests, benchmarks and fuzz models all read these, and a stream reader or
// a tool that builds settings records can too (CMake target inkband_format;
// it adds this folder only, never the module's other internals).
#pragma once

#include <cstdint>

#include "inkband/output.h"

namespace inkband::format {

// --- Framing ----------------------------------------------------------------
//
// Every command is ESC ( letter, a 16-bit little-endian data length, then
// the data.
inline constexpr uint8_t kEscape = 0x1B;
inline constexpr uint8_t kIntroducer = 0x28;  // '('
inline constexpr int32_t kCommandHeaderSize = 5;

// Command letters.
inline constexpr uint8_t kSetupLetter = 0x62;       // 'b': one data byte, 1
inline constexpr uint8_t kPageLetterI = 0x49;       // 'I': one data byte, 1
inline constexpr uint8_t kBandHeightLetter = 0x4A;  // 'J': one data byte, lines per band
inline constexpr uint8_t kRasterLetter = 0x46;      // 'F': a raster block of line records
inline constexpr uint8_t kSkipLetter = 0x65;        // 'e': two data bytes, bands, high byte first
inline constexpr uint8_t kSelectLetter = 0x4C;      // 'L': one letter per plane that follows

// The data of the fixed-size commands: b, I and J carry one byte (b and I
// always kSetupData, J the band height), e two.
inline constexpr int32_t kOneByteData = 1;
inline constexpr int32_t kSkipDataLength = 2;
inline constexpr uint8_t kSetupData = 0x01;
inline constexpr int32_t kMaxBandHeight = 0xFF;  // the one data byte of J

// Bytes outside commands.
inline constexpr uint8_t kEndOfLine = 0x80;     // ends every line record of a raster block
inline constexpr uint8_t kFormFeedByte = 0x0C;  // the bare form feed

// Sizes of whole commands.
inline constexpr int32_t kSetupCommandSize = kCommandHeaderSize + kOneByteData;                 // 6
inline constexpr int32_t kPageHeaderSize = 2 * (kCommandHeaderSize + kOneByteData);            // 12: I and J
inline constexpr int32_t kSkipCommandSize = kCommandHeaderSize + kSkipDataLength;              // 7
inline constexpr int32_t kBlockHeaderSize = kCommandHeaderSize;                                // 5
inline constexpr int32_t kMaxSkipBands = 32767;                                                // per skip command
inline constexpr int32_t kMaxSelectPlanes = 6;
inline constexpr int32_t kMaxColorSelectSize = kCommandHeaderSize + kMaxSelectPlanes;          // 11

// Plane letters of the selection command. The six-plane layout names its
// second cyan, magenta and yellow planes by the same letters with bit 7 set.
inline constexpr uint8_t kCyan = 'C';
inline constexpr uint8_t kMagenta = 'M';
inline constexpr uint8_t kYellow = 'Y';
inline constexpr uint8_t kBlack = 'K';
inline constexpr uint8_t kSecondPlaneBit = 0x80;

// --- Line compression -------------------------------------------------------
//
// A line record is a run of leading zeros (zero-run codes), the span in
// PackBits with the literal-merging rule, then kEndOfLine.
inline constexpr int32_t kZeroRunMax = 128;     // zeros per zero-run code (two bytes)
inline constexpr int32_t kRepeatMax = 128;      // bytes per repeat code
inline constexpr int32_t kLiteralMax = 128;     // bytes per literal code
inline constexpr int32_t kWorstLiteralRun = 126;  // the merging rule's worst case: one code per 126 bytes
// Control bytes: 0 .. kLiteralControlMax take control + 1 literal bytes,
// 0x81 .. 0xFF repeat the next byte kRepeatBase - control times; the
// end-of-line byte lies between them.
inline constexpr uint8_t kLiteralControlMax = kLiteralMax - 1;  // 0x7F
inline constexpr int32_t kRepeatBase = kEndOfLine + 1 + kRepeatMax;  // 257
static_assert(kLiteralControlMax + 1 == kEndOfLine && kRepeatBase - kRepeatMax == kEndOfLine + 1,
              "the end-of-line byte is the one byte that is no control");

// Upper bound of one line record for a line buffer of `bufferBytes` bytes.
// A line of a buffer of B bytes has z leading zeros and a span of c bytes
// with z + c <= B - 1; its record is at most 2 per started 128 zeros, plus
// c + 1 + c / 126 for the span, plus the end-of-line byte: at worst (z = 1)
// B + 2 + (B - 2) / 126, within B + B / 64 + 4.
constexpr int32_t LineRecordBound(int32_t bufferBytes) { return bufferBytes + bufferBytes / 64 + 4; }

// The largest raster block one plane can make in a band, header included.
constexpr int32_t RasterBlockBound(int32_t bufferBytes, int32_t linesPerBand) {
  return kBlockHeaderSize + linesPerBand * LineRecordBound(bufferBytes);
}

// A raster block's 16-bit length field must never wrap.
inline constexpr int32_t kMaxBlockBound = 0xFFFF;

// Band and carry chunks are never smaller than this.
inline constexpr int32_t kBandChunkSize = 45056;  // 0xB000

constexpr int32_t BandChunkCapacity(int32_t bufferBytes, int32_t linesPerBand) {
  const int32_t bound = RasterBlockBound(bufferBytes, linesPerBand);
  return bound > kBandChunkSize ? bound : kBandChunkSize;
}

// Bytes of a plane's line buffer for a page `lineWidth` pixels wide: the
// line at the plane's depth, rounded up to whole bytes, and one byte more.
constexpr int32_t LineBufferBytes(int32_t lineWidth, int32_t bitsPerPixel) {
  return (lineWidth * bitsPerPixel + 7) / 8 + 1;
}

// Whether a page `lineWidth` pixels wide fits planes of this depth: the
// largest band one of its planes can make has a raster block length that
// does not wrap.
constexpr bool LineWidthFits(int32_t lineWidth, int32_t bitsPerPixel, int32_t linesPerBand) {
  return RasterBlockBound(LineBufferBytes(lineWidth, bitsPerPixel), linesPerBand) <= kMaxBlockBound;
}

// The widest line of a depth: the largest width that fits, 32767 at most
// (the settings field's range).
inline constexpr int32_t kMaxLineWidthField = 32767;
inline constexpr int32_t kLinesPerBand = 8;  // every print mode's band height
constexpr int32_t MaxLineWidth(int32_t bitsPerPixel, int32_t linesPerBand = kLinesPerBand) {
  int32_t lo = 0;
  int32_t hi = kMaxLineWidthField;
  if (LineWidthFits(hi, bitsPerPixel, linesPerBand)) return hi;
  while (hi - lo > 1) {  // LineWidthFits(lo) and not LineWidthFits(hi)
    const int32_t mid = lo + (hi - lo) / 2;
    if (LineWidthFits(mid, bitsPerPixel, linesPerBand)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}
static_assert(MaxLineWidth(1) == INKBAND_MAX_LINE_WIDTH_1BIT, "the public header's widest 1-bit line");
static_assert(MaxLineWidth(2) == INKBAND_MAX_LINE_WIDTH_2BIT, "the public header's widest 2-bit line");
static_assert(MaxLineWidth(4) == INKBAND_MAX_LINE_WIDTH_4BIT, "the public header's widest 4-bit line");

// --- Plane layouts ----------------------------------------------------------

enum class Layout : int16_t {
  None = 0,       // no print mode
  Cmy = 1,        // C M Y
  Black = 2,      // K alone
  Cmyk = 3,       // C M Y K
  SixPlanes = 4,  // C M Y from the caller, split into C M Y C' M' Y'
};
inline constexpr int kLayoutCount = 5;
inline constexpr int kMaxPlanes = 6;
inline constexpr int kMaxInputPlanes = 4;

// Output planes (what the printer receives) and input planes (what the
// caller passes per raster line) of each layout; only the six-plane layout
// differs.
inline constexpr int16_t kOutputPlanes[kLayoutCount] = {0, 3, 1, 4, 6};
inline constexpr int16_t kInputPlanes[kLayoutCount] = {0, 3, 1, 4, 3};

constexpr bool IsLayout(int layout) { return layout >= 0 && layout < kLayoutCount; }
constexpr int16_t OutputPlanesOf(int layout) { return IsLayout(layout) ? kOutputPlanes[layout] : 0; }
constexpr int16_t InputPlanesOf(int layout) { return IsLayout(layout) ? kInputPlanes[layout] : 0; }

// The plane that may be sent alone (with a selection of its own letter
// only): black, where the layout has one beside others or alone; -1 when
// none.
inline constexpr int16_t kExclusivePlane[kLayoutCount] = {-1, -1, 0, 3, -1};
constexpr int16_t ExclusivePlaneOf(int layout) { return IsLayout(layout) ? kExclusivePlane[layout] : -1; }

// The letters of each layout's output planes, in plane order: what its
// all-planes selection names.
inline constexpr uint8_t kPlaneLetters[kLayoutCount][kMaxPlanes] = {
    {},
    {kCyan, kMagenta, kYellow},
    {kBlack},
    {kCyan, kMagenta, kYellow, kBlack},
    {kCyan, kMagenta, kYellow, kCyan | kSecondPlaneBit, kMagenta | kSecondPlaneBit, kYellow | kSecondPlaneBit},
};

// --- The six-plane split ----------------------------------------------------
//
// Input plane d feeds output planes d and d + 3; each input value selects
// one level for each of them, kSplitLevelsLow for output planes 0 to 2,
// kSplitLevelsHigh for 3 to 5. Values of kSplitLevelCount and above give 0.
// The split's output has 4 bits per pixel.
inline constexpr int kSixPlaneOutputs = 6;
inline constexpr int kSplitLevelCount = 8;
inline constexpr int16_t kSplitInputPlane[kSixPlaneOutputs] = {0, 1, 2, 0, 1, 2};
inline constexpr uint8_t kSplitLevelsLow[kSplitLevelCount] = {0, 1, 3, 5, 7, 9, 11, 12};
inline constexpr uint8_t kSplitLevelsHigh[kSplitLevelCount] = {0, 2, 4, 6, 8, 10, 11, 13};
inline constexpr int16_t kSplitBitsPerPixel = 4;

constexpr uint8_t SplitLevel(bool high, unsigned value) {
  return value < static_cast<unsigned>(kSplitLevelCount) ? (high ? kSplitLevelsHigh : kSplitLevelsLow)[value] : 0;
}
// The level table of an output plane of the six-plane layout.
constexpr const uint8_t* SplitLevelsOf(int outputPlane) {
  return outputPlane < kSixPlaneOutputs / 2 ? kSplitLevelsLow : kSplitLevelsHigh;
}

// --- Job settings -----------------------------------------------------------
//
// Field offsets are the public header's INKBAND_SETTINGS_* macros. The six
// fields that select the print mode, each with the codes it accepts in the
// order of their index, and the index's weight in the print-mode table's
// entry number (heaviest first).
struct SettingsField {
  int offset;
  const int16_t* codes;
  int count;
  int weight;
};

inline constexpr int16_t kMediaCodes[] = {0, 7, 8, 72, 70, 71, 54, 68, 28, 16, 27, 42, 51, 63, 50, 160};
inline constexpr int16_t kMediaVariantCodes[] = {0, 1, 2};
inline constexpr int16_t kColorPlanesOnlyCodes[] = {0, 1};
inline constexpr int16_t kInkSetCodes[] = {1, 2, 4};
inline constexpr int16_t kColorModeCodes[] = {0, 1, 2};
inline constexpr int16_t kGradationCodes[] = {15, 10, 5, 0};

template <typename T, int N>
constexpr int CountOf(const T (&)[N]) {
  return N;
}

inline constexpr int kGradationWeight = 1;
inline constexpr int kColorModeWeight = kGradationWeight * CountOf(kGradationCodes);      // 4
inline constexpr int kInkSetWeight = kColorModeWeight * CountOf(kColorModeCodes);         // 12
inline constexpr int kColorPlanesWeight = kInkSetWeight * CountOf(kInkSetCodes);          // 36
inline constexpr int kMediaVariantWeight = kColorPlanesWeight * CountOf(kColorPlanesOnlyCodes);  // 72
inline constexpr int kMediaWeight = kMediaVariantWeight * CountOf(kMediaVariantCodes);    // 216
inline constexpr int kModeEntryCount = kMediaWeight * CountOf(kMediaCodes);               // 3456

// In the key's order, heaviest first.
inline constexpr SettingsField kModeFields[] = {
    {INKBAND_SETTINGS_MEDIA_CODE, kMediaCodes, CountOf(kMediaCodes), kMediaWeight},
    {INKBAND_SETTINGS_MEDIA_VARIANT, kMediaVariantCodes, CountOf(kMediaVariantCodes), kMediaVariantWeight},
    {INKBAND_SETTINGS_COLOR_PLANES_ONLY, kColorPlanesOnlyCodes, CountOf(kColorPlanesOnlyCodes), kColorPlanesWeight},
    {INKBAND_SETTINGS_INK_SET_CODE, kInkSetCodes, CountOf(kInkSetCodes), kInkSetWeight},
    {INKBAND_SETTINGS_COLOR_MODE, kColorModeCodes, CountOf(kColorModeCodes), kColorModeWeight},
    {INKBAND_SETTINGS_GRADATION_CODE, kGradationCodes, CountOf(kGradationCodes), kGradationWeight},
};
inline constexpr int kModeFieldCount = CountOf(kModeFields);

// The index of a code in a field's list; -1 when the field has no such code.
constexpr int IndexOfCode(const SettingsField& field, int code) {
  for (int i = 0; i < field.count; ++i) {
    if (field.codes[i] == code) return i;
  }
  return -1;
}

// The eight fields a caller sets in a settings record, in offset order,
// and the record they make: those fields written low byte first, every
// other byte zero. The one builder of settings records for the render
// library, the tests, the benchmarks and the fuzzers.
struct SettingsCodes {
  int16_t mediaCode;
  int16_t colorMode;
  int16_t formFeedFlag;
  int16_t gradationCode;
  int16_t inkSetCode;
  int16_t colorPlanesOnly;
  int16_t mediaVariant;
  int16_t lineWidth;
};

inline JobSettings MakeSettingsRecord(const SettingsCodes& codes) {
  struct Slot {
    int offset;
    int16_t SettingsCodes::*field;
  };
  constexpr Slot kSlots[] = {
      {INKBAND_SETTINGS_MEDIA_CODE, &SettingsCodes::mediaCode},
      {INKBAND_SETTINGS_COLOR_MODE, &SettingsCodes::colorMode},
      {INKBAND_SETTINGS_FORM_FEED_FLAG, &SettingsCodes::formFeedFlag},
      {INKBAND_SETTINGS_GRADATION_CODE, &SettingsCodes::gradationCode},
      {INKBAND_SETTINGS_INK_SET_CODE, &SettingsCodes::inkSetCode},
      {INKBAND_SETTINGS_COLOR_PLANES_ONLY, &SettingsCodes::colorPlanesOnly},
      {INKBAND_SETTINGS_MEDIA_VARIANT, &SettingsCodes::mediaVariant},
      {INKBAND_SETTINGS_LINE_WIDTH, &SettingsCodes::lineWidth},
  };
  JobSettings settings{};
  for (const Slot& slot : kSlots) OutputSetSettingsField(&settings, slot.offset, codes.*slot.field);
  return settings;
}

// formFeedFlag: 1 selects form-feed mode.
inline constexpr int16_t kFormFeedOn = 1;

// Signed 16-bit little-endian field of a settings record at a byte offset,
// read byte by byte: the record need not be aligned.
constexpr int16_t ReadField(const uint8_t* settings, int offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(settings[offset] | (settings[offset + 1] << 8)));
}

}  // namespace inkband::format
