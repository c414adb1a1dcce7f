#include "pages.h"

#include "format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>

namespace inkband_bench {
namespace {

constexpr double kPi = 3.14159265358979323846;

// --- Settings -----------------------------------------------------------------

struct ModeCodes {
  int16_t mediaCode, colorMode, gradationCode, inkSetCode;
};

JobSettings MakeSettings(const ModeCodes& codes) {
  return inkband::format::MakeSettingsRecord(
      {codes.mediaCode, codes.colorMode, 0, codes.gradationCode, codes.inkSetCode, 0, 0, kPageWidth});
}

// clang-format off
constexpr ModeCodes kBlackOneBit   = {0,  2, 15, 2};  // K, two levels in 1 bit
constexpr ModeCodes kCmykTwoBits   = {0,  0,  5, 4};  // C M Y K, 2 bits each
constexpr ModeCodes kSixFromThree  = {50, 0,  0, 1};  // six planes from three 4-bit planes
constexpr ModeCodes kCmyTwoBits    = {54, 0,  5, 1};  // C M Y, four levels in 2 bits
// clang-format on

// --- Pixels -------------------------------------------------------------------

uint32_t Hash(uint32_t x, uint32_t y, uint32_t p) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (p + 1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Uniform in [0, 1) from a hash.
double Noise(uint32_t x, uint32_t y, uint32_t p) { return (Hash(x, y, p) >> 8) * (1.0 / 16777216.0); }

// Writes one pixel value into a line at `bits` bits per pixel.
void PutPixel(uint8_t* line, int bits, int x, unsigned value) {
  const int perByte = 8 / bits;
  const int shift = 8 - (x % perByte + 1) * bits;
  line[x / perByte] = static_cast<uint8_t>(line[x / perByte] | (value << shift));
}

// Depth, line length and the empty pools of a page.
void Prepare(Page& page, int planes, int shift) {
  page.planes = planes;
  page.shift = shift;
  page.bytesPerLine = kPageWidth * (8 >> shift) / 8;
  page.pool.assign(static_cast<size_t>(planes), {});
  page.rowOf.assign(static_cast<size_t>(planes), std::vector<int32_t>(kPageHeight, 0));
}

// Appends a zeroed row to a plane's pool; returns its index.
int32_t AddRow(Page& page, int plane, uint8_t** row) {
  std::vector<uint8_t>& pool = page.pool[static_cast<size_t>(plane)];
  const auto index = static_cast<int32_t>(pool.size() / static_cast<size_t>(page.bytesPerLine));
  pool.resize(pool.size() + static_cast<size_t>(page.bytesPerLine), 0);
  *row = pool.data() + static_cast<size_t>(index) * static_cast<size_t>(page.bytesPerLine);
  return index;
}

// Inked pixels over all pixels of all planes of the page.
void MeasureCoverage(Page& page) {
  const int bits = 8 >> page.shift;
  const unsigned mask = (1u << bits) - 1u;
  uint64_t inked = 0;
  for (int p = 0; p < page.planes; ++p) {
    std::vector<uint64_t> perRow(page.PoolRows(p), 0);
    for (size_t r = 0; r < perRow.size(); ++r) {
      const uint8_t* row = page.pool[static_cast<size_t>(p)].data() + r * static_cast<size_t>(page.bytesPerLine);
      for (int32_t i = 0; i < page.bytesPerLine; ++i) {
        for (int b = 0; b < 8; b += bits) perRow[r] += ((row[i] >> b) & mask) != 0 ? 1 : 0;
      }
    }
    for (int32_t y = 0; y < kPageHeight; ++y) inked += perRow[static_cast<size_t>(page.rowOf[static_cast<size_t>(p)][static_cast<size_t>(y)])];
  }
  page.coverage = static_cast<double>(inked) /
                  (static_cast<double>(page.planes) * kPageWidth * static_cast<double>(kPageHeight));
}

// A smooth continuous-tone image per plane in [0.03, 0.97], full bleed.
struct Tone {
  std::vector<double> sx, s2x, c2x, cy, s2y, c2y;
  explicit Tone(int plane) {
    const double fx = 1.3 + 0.4 * plane, fy = 1.1 + 0.3 * plane, f2 = 3.7 + plane;
    for (int x = 0; x < kPageWidth; ++x) {
      const double u = static_cast<double>(x) / kPageWidth;
      sx.push_back(std::sin(2 * kPi * fx * u + plane));
      s2x.push_back(std::sin(2 * kPi * f2 * u));
      c2x.push_back(std::cos(2 * kPi * f2 * u));
    }
    for (int y = 0; y < kPageHeight; ++y) {
      const double v = static_cast<double>(y) / kPageHeight;
      cy.push_back(std::cos(2 * kPi * fy * v + 0.5 * plane));
      s2y.push_back(std::sin(2 * kPi * f2 * v * 1.4));
      c2y.push_back(std::cos(2 * kPi * f2 * v * 1.4));
    }
  }
  double At(int x, int y) const {
    const double t = 0.5 + 0.32 * sx[x] * cy[y] + 0.14 * (s2x[x] * c2y[y] + c2x[x] * s2y[y]);
    return t < 0.03 ? 0.03 : t > 0.97 ? 0.97 : t;
  }
};

// The tone halftoned to `levels` levels 0 .. levels - 1 with a white-noise
// threshold: flat where the tone sits on a level, noisy in between.
unsigned Halftone(const Tone& tone, int x, int y, int plane, int levels) {
  const double q = tone.At(x, y) * (levels - 1) + Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                         static_cast<uint32_t>(plane));
  const int level = static_cast<int>(q);
  return static_cast<unsigned>(level > levels - 1 ? levels - 1 : level);
}

// A halftoned image page: the pool holds `rows` image rows spread evenly
// down the page, and every page row shows one of them picked by a hash of
// its number (the same for all planes).
void MakeImagePool(Page& page, int rows, int (*levelsOf)(int plane), int toneOffset) {
  const int bits = 8 >> page.shift;
  for (int p = 0; p < page.planes; ++p) {
    const Tone tone(p + toneOffset);
    for (int k = 0; k < rows; ++k) {
      uint8_t* row = nullptr;
      AddRow(page, p, &row);
      const int y = k * kPageHeight / rows + kPageHeight / (2 * rows);
      for (int x = 0; x < kPageWidth; ++x) PutPixel(row, bits, x, Halftone(tone, x, y, p, levelsOf(p)));
    }
    for (int32_t y = 0; y < kPageHeight; ++y) {
      page.rowOf[static_cast<size_t>(p)][static_cast<size_t>(y)] =
          static_cast<int32_t>(Hash(static_cast<uint32_t>(y), 0, 77) % static_cast<uint32_t>(rows));
    }
  }
}

constexpr int kImageRows = 128;

// --- Pages --------------------------------------------------------------------

// Text in black at 1 bit per pixel: lines of 5 x 7 glyphs (cells of 6 x 8
// pixels, strokes 2 pixels wide) in a text block with 480-pixel margins,
// paragraphs of eight lines, words of 2 to 9 letters. The page's text lines
// are drawn from eight distinct ones.
void MakeText(Page& page) {
  page.name = "text";
  page.settings = MakeSettings(kBlackOneBit);
  page.layout = 2;
  Prepare(page, 1, 3);
  constexpr int kLeft = 480, kRight = 4480, kTop = 480, kBottom = 6536;
  constexpr int kPitch = 100, kGlyphRows = 56, kCellW = 6, kCellH = 8, kAdvance = 36;
  constexpr int kParagraph = 8, kDistinctLines = 8;

  // 40 glyphs of 5 x 7 cells, each cell on with probability about 0.32.
  uint64_t glyphs[40];
  for (uint32_t g = 0; g < 40; ++g) {
    glyphs[g] = 0;
    for (uint32_t c = 0; c < 35; ++c) {
      if (Noise(g, c, 99) < 0.32) glyphs[g] |= uint64_t{1} << c;
    }
  }

  // Pool row 0 is blank; then the rows of each distinct text line.
  uint8_t* row = nullptr;
  AddRow(page, 0, &row);
  for (uint32_t t = 0; t < kDistinctLines; ++t) {
    for (int r = 0; r < kGlyphRows; ++r) {
      AddRow(page, 0, &row);
      const int cellRow = r / kCellH;
      int x = kLeft;
      for (uint32_t word = 0; x + kAdvance <= kRight; ++word) {
        const int letters = 2 + static_cast<int>(Hash(t, word, 7) % 8);
        for (int k = 0; k < letters && x + kAdvance <= kRight; ++k, x += kAdvance) {
          const uint64_t glyph = glyphs[Hash(t, word * 16 + static_cast<uint32_t>(k), 3) % 40];
          for (int cell = 0; cell < 5; ++cell) {
            if ((glyph >> (cellRow * 5 + cell) & 1) == 0) continue;
            for (int dx = 2; dx < 4; ++dx) PutPixel(row, 1, x + cell * kCellW + dx, 1);
          }
        }
        x += kAdvance;  // the space after the word
      }
    }
  }

  uint64_t textRows = 0;
  for (int y = kTop; y < kBottom; ++y) {
    const int lineIndex = (y - kTop) / kPitch;
    const int r = (y - kTop) % kPitch;
    if (lineIndex % (kParagraph + 1) == kParagraph || r >= kGlyphRows) continue;
    ++textRows;
    const auto t = static_cast<int32_t>(Hash(static_cast<uint32_t>(lineIndex), 0, 5) % kDistinctLines);
    page.rowOf[0][static_cast<size_t>(y)] = 1 + t * kGlyphRows + r;
  }
  MeasureCoverage(page);
  const double inTextRows = page.coverage * kPageHeight / static_cast<double>(textRows);
  char text[160];
  std::snprintf(text, sizeof text, "K 1 bit, %.1f%% ink in text rows, %.1f%% of the page", 100.0 * inTextRows,
                100.0 * page.coverage);
  page.description = text;
}

int PhotoLevels(int plane) { return plane < 2 ? 4 : 3; }
int SixLevels(int) { return 8; }

// A smooth image in C M Y K at 2 bits, halftoned to four levels (C, M) and
// three (Y, K), full bleed.
void MakePhoto(Page& page) {
  page.name = "photo";
  page.settings = MakeSettings(kCmykTwoBits);
  page.layout = 3;
  Prepare(page, 4, 2);
  MakeImagePool(page, kImageRows, PhotoLevels, 0);
  MeasureCoverage(page);
  char text[160];
  std::snprintf(text, sizeof text, "CMYK 2 bits, white-noise halftone, full bleed, %.0f%% ink",
                100.0 * page.coverage);
  page.description = text;
}

// Three 4-bit planes of a smooth image halftoned to the eight printed
// levels 0 to 7, split into six planes by the module.
void MakeSix(Page& page) {
  page.name = "six";
  page.settings = MakeSettings(kSixFromThree);
  page.layout = 4;
  Prepare(page, 3, 1);
  MakeImagePool(page, kImageRows, SixLevels, 1);
  MeasureCoverage(page);
  char text[160];
  std::snprintf(text, sizeof text, "3 x 4-bit in, 6 planes out, white-noise halftone, %.0f%% ink",
                100.0 * page.coverage);
  page.description = text;
}

// C M Y at 2 bits: flat boxes and bars, rules, an ordered-dither gradient,
// and blank regions between them. Rows that come out equal share a pool
// row.
void MakeMixed(Page& page) {
  page.name = "mixed";
  page.settings = MakeSettings(kCmyTwoBits);
  page.layout = 1;
  Prepare(page, 3, 2);
  constexpr unsigned kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<uint8_t> line(static_cast<size_t>(page.bytesPerLine));
  auto fill = [&](int x0, int x1, unsigned level) {
    for (int x = x0; x < x1; ++x) PutPixel(line.data(), 2, x, level);
  };
  for (int p = 0; p < page.planes; ++p) {
    std::map<std::vector<uint8_t>, int32_t> rows;
    const auto up = static_cast<unsigned>(p);
    for (int y = 0; y < kPageHeight; ++y) {
      std::fill(line.begin(), line.end(), uint8_t{0});
      if (y >= 300 && y < 900) {
        // Header bar in two flat inks.
        const unsigned level = p == 0 ? 3 : p == 1 ? 1 : 0;
        if (level != 0) fill(300, 4660, level);
      } else if (y >= 1400 && y < 3400) {
        // Left column: flat tint boxes of 400 rows; right column: bars.
        const unsigned box = static_cast<unsigned>((y - 1400) / 400);
        const unsigned level = (box + up * 2) % 4;
        if ((y - 1400) % 400 < 360 && level != 0) fill(300, 2400, level);
        for (int bar = 0; bar < 8; ++bar) {
          const int x0 = 2560 + bar * 260;
          const int top = 3400 - 200 * (1 + (bar * 5 + p) % 9);
          if (y >= top && (bar + p) % 3 != 0) fill(x0, x0 + 180, 1 + static_cast<unsigned>(bar + p) % 3);
        }
      } else if (y >= 3800 && y < 5400) {
        // A gradient across the page, ordered dither to four levels.
        for (int x = 300; x < 4660; ++x) {
          const double t = static_cast<double>(x - 300) / 4360.0 * (0.6 + 0.2 * p);
          const double q = t * 3 + (kBayer[y % 4][x % 4] + 0.5) / 16.0;
          const unsigned level = q >= 3 ? 3u : static_cast<unsigned>(q);
          if (level != 0) PutPixel(line.data(), 2, x, level);
        }
      } else if (y >= 6000 && y < 6700) {
        // Rules every 50 rows and a flat box.
        if ((y - 6000) % 50 < 4 && p == 2) fill(300, 4660, 3);
        if (y >= 6200 && y < 6600 && p != 2) fill(3000 + 300 * p, 4400, 2);
      }
      auto found = rows.find(line);
      if (found == rows.end()) {
        uint8_t* row = nullptr;
        const int32_t index = AddRow(page, p, &row);
        std::copy(line.begin(), line.end(), row);
        found = rows.emplace(line, index).first;
      }
      page.rowOf[static_cast<size_t>(p)][static_cast<size_t>(y)] = found->second;
    }
  }
  MeasureCoverage(page);
  char text[160];
  std::snprintf(text, sizeof text, "CMY 2 bits, flat areas, dither, blank regions, %.0f%% ink",
                100.0 * page.coverage);
  page.description = text;
}

// C M Y K at 2 bits without ink: every line passed, every byte zero.
void MakeBlank(Page& page) {
  page.name = "blank";
  page.settings = MakeSettings(kCmykTwoBits);
  page.layout = 3;
  Prepare(page, 4, 2);
  for (int p = 0; p < page.planes; ++p) {
    uint8_t* row = nullptr;
    AddRow(page, p, &row);
  }
  MeasureCoverage(page);
  page.description = "CMYK 2 bits, no ink";
}

}  // namespace

const char* PageName(PageKind kind) {
  switch (kind) {
    case PageKind::kText: return "text";
    case PageKind::kPhoto: return "photo";
    case PageKind::kSix: return "six";
    case PageKind::kMixed: return "mixed";
    default: return "blank";
  }
}

Page& GetPage(PageKind kind) {
  static std::unique_ptr<Page> pages[5];
  std::unique_ptr<Page>& slot = pages[static_cast<int>(kind)];
  if (!slot) {
    slot = std::make_unique<Page>();
    switch (kind) {
      case PageKind::kText: MakeText(*slot); break;
      case PageKind::kPhoto: MakePhoto(*slot); break;
      case PageKind::kSix: MakeSix(*slot); break;
      case PageKind::kMixed: MakeMixed(*slot); break;
      default: MakeBlank(*slot); break;
    }
  }
  return *slot;
}

}  // namespace inkband_bench
