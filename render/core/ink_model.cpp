// The ink model's arithmetic: node separation, device CMYK and the
// transfer curves. The sRGB tables are the forward model's.
#include "core/ink_model.h"

#include <algorithm>
#include <string>

#include "inkband/forward_model.h"

namespace inkband::render::core {

namespace {

constexpr int kOne = 65535;  // coverage or light 1.0
constexpr int kLayoutK = 2, kLayoutCmyk = 3;

// The sRGB decoding table is the forward model's.
using forward::kSrgbLinear;

// Rec. 709 luminance weights in 1/65536.
constexpr int kLumR = 13933, kLumG = 46871, kLumB = 4732;
static_assert(kLumR + kLumG + kLumB == 65536, "the weights add up to one");

// 2^(2^-i) in 1/2^30, i = 1..16, for the fixed-point power.
constexpr int64_t kRootsOfTwo[16] = {1518500250, 1276901417, 1170923762, 1121280436, 1097253708, 1085434106,
                                     1079572136, 1076653033, 1075196443, 1074468888, 1074105294, 1073923544,
                                     1073832680, 1073787251, 1073764537, 1073753181};

// log2(x / 65536) in 1/65536 for x in 1..65536 (a value <= 0), by the
// squaring method: 16 fraction bits.
int64_t Log2Q16(int64_t x) {
  int64_t result = 0;
  while (x < 65536) {
    x <<= 1;
    result -= 65536;
  }
  // x / 65536 in [1, 2).
  for (int bit = 15; bit >= 0; --bit) {
    x = x * x >> 16;
    if (x >= 2 * 65536) {
      x >>= 1;
      result += int64_t{1} << bit;
    }
  }
  return result;
}

// 2^(z / 65536) in 1/65536 for z <= 0.
int64_t Exp2Q16(int64_t z) {
  if (z < -16 * 65536) return 0;
  const int64_t whole = (-z + 65535) / 65536;  // z = -whole + frac, frac in [0, 1)
  const int64_t frac = z + whole * 65536;
  int64_t y = int64_t{1} << 30;
  for (int i = 0; i < 16; ++i) {
    if (frac & (int64_t{1} << (15 - i))) y = y * kRootsOfTwo[i] >> 30;
  }
  return (y >> whole) >> 14;
}

// Coverage (0..65535) to an amount in 1/256 of an ink step (0..65280)
// through the transfer curve coverage ^ (gamma / 100).
int Transfer(int coverage, int gamma100) {
  coverage = std::clamp(coverage, 0, kOne);
  int64_t c = coverage;
  if (gamma100 != 100 && coverage > 0 && coverage < kOne) {
    const int64_t l = Log2Q16(c + (c >> 15));  // 0..65535 onto 0..65536
    c = std::min<int64_t>(Exp2Q16(l * gamma100 / 100), 65536);
    c = c - (c >> 16);
  }
  return static_cast<int>((c * 65280 + kOne / 2) / kOne);
}

// (a - k) / (1 - k) in coverage units.
int Remove(int a, int k) { return k >= kOne ? 0 : static_cast<int>(int64_t{a - k} * kOne / (kOne - k)); }

// The sum of the coverages with black k and the colour inks under it.
int64_t Total(int c, int m, int y, int k) { return int64_t{Remove(c, k)} + Remove(m, k) + Remove(y, k) + k; }

// The black nearest to k (at most the grey component) with which black
// and the colour inks under it keep within the limit: black gives way and
// the colour inks take back what it no longer covers, so the colour stays
// what it is. The sum falls and then rises again as black grows (black
// first replaces three colour inks' share, then adds to the inks it cannot
// replace), so the black that fits lies below k or above it: both are
// searched, the nearer kept. Where even no black fits (a limit below the
// three colour inks' sum), k stays and the colours are scaled down.
int FitBlack(int limit, int c, int m, int y, int grey, int k) {
  const int64_t cap = int64_t{limit} * kOne / 255;
  if (Total(c, m, y, k) <= cap || int64_t{c} + m + y > cap) return k;
  int fits = 0, over = k;  // below k: the largest black that fits
  while (over - fits > 1) {
    const int mid = fits + (over - fits) / 2;
    (Total(c, m, y, mid) <= cap ? fits : over) = mid;
  }
  if (Total(c, m, y, grey) > cap) return fits;
  int high = grey, low = k;  // above k: the smallest black that fits
  while (high - low > 1) {
    const int mid = low + (high - low) / 2;
    (Total(c, m, y, mid) <= cap ? high : low) = mid;
  }
  return high - k < k - fits ? high : fits;
}

// Scales the colour inks down so that they and black stay within the limit.
void Limit(int limit, int k, int* c, int* m, int* y) {
  const int64_t cap = int64_t{limit} * kOne / 255;
  const int64_t colour = int64_t{*c} + *m + *y;
  if (colour + k <= cap || colour == 0) return;
  const int64_t room = std::max<int64_t>(cap - k, 0);
  *c = static_cast<int>(*c * room / colour);
  *m = static_cast<int>(*m * room / colour);
  *y = static_cast<int>(*y * room / colour);
}

}  // namespace

ResolvedInkModel ResolveInkModel(const ModeInfo& mode, const InkModel& ink, HalftoneMethod /*method*/) {
  ResolvedInkModel m;
  // Four inks exist on media 0 (plain paper, the least ink) and on the
  // three-level media 7, 8, 72, 70 and 71.
  const int media = mode.settings.media;
  switch (mode.layout) {
    case kLayoutK: m.totalLimit = 255; break;
    case kLayoutCmyk: m.totalLimit = media == 0 ? 816 : 867; break;
    default: m.totalLimit = 765; break;
  }
  // A black of two levels prints whole dots, coarser than the colours'
  // levels (or, at two levels each, as coarse). A colour of black and
  // colour inks together is then grainier than the colour inks alone,
  // which make every colour black could (full cyan, magenta and yellow
  // absorb all three thirds as black does): black's dots and the colours'
  // are two patterns, not one. Measured on a photograph, every black start
  // from the mid-tones to the deep shadows, under either halftone, came
  // out worse than no black in colours. Such a black prints the neutrals
  // alone (their own row of the table); colours take none of it.
  if (mode.layout == kLayoutCmyk && mode.input[3].levels <= 2) m.blackStart = kNoBlack;
  if (ink.blackStart >= 0) m.blackStart = ink.blackStart;
  if (ink.totalLimit >= 0) m.totalLimit = ink.totalLimit;
  for (int i = 0; i < kMaxInputPlanes; ++i) {
    if (ink.gamma100[i] >= 0) m.gamma100[i] = ink.gamma100[i];
  }
  return m;
}

bool CheckInkModel(const InkModel& ink, std::string* error) {
  if (ink.blackStart < -1 || ink.blackStart > kNoBlack) {
    *error = "black start " + std::to_string(ink.blackStart) + " is outside 0 to 255";
    return false;
  }
  if (ink.totalLimit != -1 && (ink.totalLimit < 255 || ink.totalLimit > 1020)) {
    *error = "total ink limit " + std::to_string(ink.totalLimit) + " is outside 255 to 1020 (100 % to 400 %)";
    return false;
  }
  for (int i = 0; i < kMaxInputPlanes; ++i) {
    if (ink.gamma100[i] != -1 && (ink.gamma100[i] < 20 || ink.gamma100[i] > 500)) {
      *error = "transfer exponent " + std::to_string(ink.gamma100[i]) + " (x 100) of plane " + std::to_string(i) +
               " is outside 20 to 500";
      return false;
    }
  }
  return true;
}

void SeparateNode(const ResolvedInkModel& model, int layout, int r, int g, int b, int* amount) {
  SeparateColour(model, layout, r, g, b, r == g && g == b, amount);
}

void SeparateColour(const ResolvedInkModel& model, int layout, int r, int g, int b, bool neutralAlone,
                    int* amount) {
  const int lr = kSrgbLinear[r], lg = kSrgbLinear[g], lb = kSrgbLinear[b];
  int c = kOne - lr, m = kOne - lg, y = kOne - lb;
  switch (layout) {
    case kLayoutK: {
      const int lum = static_cast<int>((int64_t{kLumR} * lr + int64_t{kLumG} * lg + int64_t{kLumB} * lb + 32768) >> 16);
      amount[0] = Transfer(kOne - lum, model.gamma100[0]);
      return;
    }
    case kLayoutCmyk: {
      const int grey = std::min(c, std::min(m, y));
      int k = grey;
      if (!neutralAlone) {
        // A start of 255 is full coverage, which no grey component
        // exceeds: no black.
        const int start = model.blackStart * kOne / 255;
        k = grey <= start ? 0 : static_cast<int>(int64_t{grey} * (grey - start) / (kOne - start));
        k = FitBlack(model.totalLimit, c, m, y, grey, k);
      }
      c = Remove(c, k);
      m = Remove(m, k);
      y = Remove(y, k);
      if (!neutralAlone && k >= kOne) {
        // The black node of the table: colour under full black does not
        // show, but the darkest colours around it are interpolated from
        // it. It takes the colour inks the grey diagonal's nodes tend to,
        // g / (1 + g - s) at g = 1, so that those cells stay dark.
        const int start = model.blackStart * kOne / 255;
        c = m = y = static_cast<int>(int64_t{kOne} * kOne / (2 * kOne - start));
      }
      Limit(model.totalLimit, k, &c, &m, &y);
      amount[3] = Transfer(k, model.gamma100[3]);
      break;
    }
    default:
      Limit(model.totalLimit, 0, &c, &m, &y);
      break;
  }
  amount[0] = Transfer(c, model.gamma100[0]);
  amount[1] = Transfer(m, model.gamma100[1]);
  amount[2] = Transfer(y, model.gamma100[2]);
}

void SeparateCmyk(const ResolvedInkModel& model, const uint8_t* cmyk, int* amount) {
  int c = cmyk[0] * 257, m = cmyk[1] * 257, y = cmyk[2] * 257;
  const int k = cmyk[3] * 257;
  Limit(model.totalLimit, k, &c, &m, &y);
  amount[0] = Transfer(c, model.gamma100[0]);
  amount[1] = Transfer(m, model.gamma100[1]);
  amount[2] = Transfer(y, model.gamma100[2]);
  amount[3] = Transfer(k, model.gamma100[3]);
}

void SeparateDevice(const ResolvedInkModel& model, int layout, const int* coverage, int* amount) {
  if (layout == kLayoutK) {
    amount[0] = Transfer(std::min(coverage[0], model.totalLimit * kOne / 255), model.gamma100[0]);
    return;
  }
  int c = std::clamp(coverage[0], 0, kOne), m = std::clamp(coverage[1], 0, kOne), y = std::clamp(coverage[2], 0, kOne);
  const int k = layout == kLayoutCmyk ? std::clamp(coverage[3], 0, kOne) : 0;
  Limit(model.totalLimit, k, &c, &m, &y);
  amount[0] = Transfer(c, model.gamma100[0]);
  amount[1] = Transfer(m, model.gamma100[1]);
  amount[2] = Transfer(y, model.gamma100[2]);
  if (layout == kLayoutCmyk) amount[3] = Transfer(k, model.gamma100[3]);
}

int SrgbToLinear(int v) { return kSrgbLinear[std::clamp(v, 0, 255)]; }

int LinearToSrgb(int linear) { return forward::LinearToSrgb(linear); }

}  // namespace inkband::render::core
