// Measuring helpers; see core_measure.h.
#include "core_measure.h"

#include <algorithm>
#include <cmath>

#include "reference/reference.h"
#include "stream_reader.h"

namespace inkband::render::testing {

namespace {

// Xorshift step: the new state is also the result. Zero maps to zero, so a state of 0 would repeat
// forever; DeadLeaves never starts from it.
uint32_t Next(uint32_t* s) {
  uint32_t x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *s = x;
  return x;
}
// Drops the low 8 bits and scales the other 24 by 2^-24, so the result lies in [0, 1) and 1 is
// never reached.
double Uniform(uint32_t* s) { return (Next(s) >> 8) * (1.0 / 16777216.0); }

class MemorySink : public StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// Separable Gaussian blur of one channel plane, edges clamped.
void Blur(std::vector<double>& plane, int width, int height, double sigma) {
  // The kernel reaches 3 sigma to each side: sigma 4 gives radius 12 and 25 weights.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(static_cast<size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[static_cast<size_t>(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
  // Weights that add up to 1 keep a flat plane at its own value.
  for (double& v : k) v /= sum;
  // The horizontal pass needs a second buffer, because later pixels of a row still read the
  // unblurred values on their left. The vertical pass then reads only this buffer and can write
  // back into `plane`.
  std::vector<double> tmp(plane.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int xx = std::clamp(x + i, 0, width - 1);
        acc += k[static_cast<size_t>(i + radius)] * plane[static_cast<size_t>(y * width + xx)];
      }
      tmp[static_cast<size_t>(y * width + x)] = acc;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int yy = std::clamp(y + i, 0, height - 1);
        acc += k[static_cast<size_t>(i + radius)] * tmp[static_cast<size_t>(yy * width + x)];
      }
      plane[static_cast<size_t>(y * width + x)] = acc;
    }
  }
}

double ToSrgb(double linear) {
  // Clamping first keeps the power function within 0..1, so the result also stays in that range.
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

}  // namespace

std::vector<uint8_t> DeadLeaves(int width, int height, uint32_t seed) {
  std::vector<double> img(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, -1.0);
  std::vector<uint8_t> covered(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  // Seed 0 gives the same picture as seed 1, since the generator cannot leave a zero state.
  uint32_t s = seed ? seed : 1;
  const double rMin = 2, rMax = width / 3.0;
  // Pixels not yet covered. It has to fall by one with each new mark in `covered`, because
  // reaching 0 is what ends the loop before its limit of discs.
  size_t left = covered.size();
  // Front to back: each new disc shows only where nothing covers yet, so
  // the picture is done once every pixel is covered.
  for (int leaf = 0; leaf < 200000 && left > 0; ++leaf) {
    // Radius with density ~ r^-3 on [rMin, rMax] by inversion.
    const double u = Uniform(&s);
    // u = 0 gives rMin, and u near 1 approaches rMax. With width 192 (rMax 64), u = 0.5 gives 1 /
    // sqrt(0.1251), about 2.83, so half of the discs are smaller than that.
    const double r = 1.0 / std::sqrt(1.0 / (rMin * rMin) - u * (1.0 / (rMin * rMin) - 1.0 / (rMax * rMax)));
    // The picture for a seed depends on the order of the draws from here on: moving, adding or
    // removing one changes every later disc.
    const double cx = Uniform(&s) * width, cy = Uniform(&s) * height;
    // A colour of natural statistics: lightness spread wide, chroma
    // moderate, now and then a saturated one.
    const double light = 0.05 + 0.9 * Uniform(&s);
    // One disc in five gets a chroma from 0.3 up to 0.9, the others stay below 0.25. Either branch
    // takes one more draw, so the sequence stays in step.
    const double chroma = Uniform(&s) < 0.2 ? 0.6 * Uniform(&s) + 0.3 : 0.25 * Uniform(&s);
    const double hue = 6.2831853 * Uniform(&s);
    // 2.0944 is a third of a turn. The three cosines then cancel out, and the mean of the channels
    // stays at `light` for any hue.
    const double base[3] = {light + chroma * std::cos(hue), light + chroma * std::cos(hue - 2.0944),
                            light + chroma * std::cos(hue + 2.0944)};
    // Shade lies between -0.2 and 0.2, so the factor applied across the disc stays between 0.8 and
    // 1.2.
    const double shade = (Uniform(&s) - 0.5) * 0.4, angle = 6.2831853 * Uniform(&s);
    const double texture = 0.06 * Uniform(&s), freq = 0.3 + 1.5 * Uniform(&s);
    // The box around the disc is cut to the picture, so the loops below need no bounds check.
    const int x0 = std::max(0, static_cast<int>(cx - r)), x1 = std::min(width - 1, static_cast<int>(cx + r));
    const int y0 = std::max(0, static_cast<int>(cy - r)), y1 = std::min(height - 1, static_cast<int>(cy + r));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy > r * r) continue;
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
        if (covered[i]) continue;
        covered[i] = 1;
        --left;
        // Position along the shading direction, from -1 at one rim to 1 at the other.
        const double t = (dx * std::cos(angle) + dy * std::sin(angle)) / r;
        // The grain uses picture coordinates, not the disc's, and is added equally to all three
        // channels, so it varies lightness only.
        const double grain = texture * std::sin(freq * x + 1.7 * std::sin(freq * 0.7 * y));
        for (int ch = 0; ch < 3; ++ch) img[3 * i + static_cast<size_t>(ch)] = base[ch] * (1 + shade * t) + grain;
      }
    }
  }
  std::vector<uint8_t> out(img.size());
  for (size_t i = 0; i < img.size(); ++i) {
    const double v = img[i] < 0 ? 0.5 : img[i];
    // Shading and grain can push a value above 1, hence the clamp before the conversion to a byte.
    out[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  }
  return out;
}

std::vector<uint8_t> WithoutExactNeutrals(std::vector<uint8_t> rgb) {
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (rgb[i] == rgb[i + 1] && rgb[i + 1] == rgb[i + 2] && rgb[i] != 255) {
      // 0 becomes 1, 127 becomes 128, 128 becomes 127 and 254 becomes 253: stepping towards the
      // middle cannot wrap around.
      rgb[i + 2] = static_cast<uint8_t>(rgb[i] < 128 ? rgb[i] + 1 : rgb[i] - 1);
    }
  }
  return rgb;
}

std::vector<std::vector<uint8_t>> RenderAndDecode(const RenderSettings& settings, const std::vector<uint8_t>& rgb,
                                                  int width, int height, std::string* error) {
  const ModeInfo& mode = settings.mode;
  // Declared before the job, so it outlives the job that holds its address.
  MemorySink sink;
  auto job = OpenJob(settings, &sink, error);
  if (!job || !job->BeginPage(width, height, error)) return {};
  for (int y = 0; y < height; ++y) {
    if (!job->PutRow(rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3, PixelFormat::kRgb8, error)) {
      return {};
    }
  }
  // The bytes are parsed only once the page has ended and the job has finished, in that order. An
  // empty result means failure to the caller.
  if (!job->EndPage(error) || !job->Finish(error)) return {};

  const auto parsed = inkband_reader::ParseStream(sink.bytes);
  const auto rebuilt = inkband_reader::Reconstruct(mode.layout, parsed.events);
  if (!parsed.ok() || !rebuilt.ok() || rebuilt.pages.size() != 1) {
    *error = "the stream does not decode";
    return {};
  }
  const auto& page = rebuilt.pages[0];
  // Indexed by input level and strictly rising, so each low level leads back to one input level: 5
  // is found at index 3.
  constexpr uint8_t kLow[8] = {0, 1, 3, 5, 7, 9, 11, 12};
  // Filled with level 0, which is what rows missing from the decoded page keep.
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(mode.inputPlaneCount),
                                           std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 0));
  for (int p = 0; p < mode.inputPlaneCount; ++p) {
    const int bits = mode.output[p].bitsPerPixel;
    const int perByte = 8 / bits;
    const auto& lines = page.planes[static_cast<size_t>(p)];
    for (int y = 0; y < height && y < static_cast<int>(lines.size()); ++y) {
      const auto& line = lines[static_cast<size_t>(y)];
      for (int x = 0; x < width; ++x) {
        const size_t byte = static_cast<size_t>(x / perByte);
        // Pixels are packed from the high bits down. With 2 bits, x = 5 is in byte 1 at shift 8 -
        // 2 * 2 = 4. Pixels past the end of a short line read as 0.
        int v = byte < line.size() ? (line[byte] >> (8 - (x % perByte + 1) * bits)) & ((1 << bits) - 1) : 0;
        if (mode.layout == 4) {
          // The first output plane of each ink holds the split's low level.
          int input = 0;
          while (input < 7 && kLow[input] != v) ++input;
          v = input;
        }
        planes[static_cast<size_t>(p)][static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
            static_cast<uint8_t>(v);
      }
    }
  }
  return planes;
}

std::vector<std::vector<uint8_t>> ReferenceLevels(const ModeInfo& mode, HalftoneMethod method,
                                                  const std::vector<uint8_t>& rgb, int width, int height) {
  const size_t w = static_cast<size_t>(width);
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(mode.inputPlaneCount),
                                           std::vector<uint8_t>(w * static_cast<size_t>(height)));
  std::vector<std::vector<uint8_t>> ink(4, std::vector<uint8_t>(w));
  // One halftoner per plane serves the whole page and gets its rows from top to bottom, so
  // whatever it carries between rows stays within its plane.
  std::vector<reference::Halftoner> halftoners;
  for (int p = 0; p < mode.inputPlaneCount; ++p) {
    halftoners.emplace_back(method == HalftoneMethod::kOrdered ? reference::Method::kOrdered
                                                               : reference::Method::kDiffusion,
                            mode.input[p].levels, width);
  }
  // Four ink rows are handed over for every layout, even if fewer planes are halftoned. They are
  // reused for each picture row.
  uint8_t* rows[4] = {ink[0].data(), ink[1].data(), ink[2].data(), ink[3].data()};
  for (int y = 0; y < height; ++y) {
    reference::SeparateRow(mode.layout, rgb.data() + static_cast<size_t>(y) * w * 3, width, rows);
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      halftoners[static_cast<size_t>(p)].Row(y, rows[p], planes[static_cast<size_t>(p)].data() + static_cast<size_t>(y) * w);
    }
  }
  return planes;
}

namespace {

// RMSE (0..1) between two pictures in linear light, blurred by a Gaussian
// of `sigma` pixels and compared as sRGB, over the interior.
double BlurredRmse(std::vector<double> (&printed)[3], std::vector<double> (&source)[3], int width, int height,
                   double sigma) {
  const size_t w = static_cast<size_t>(width);
  for (int ch = 0; ch < 3; ++ch) {
    // Blurs in place: the caller's planes are overwritten.
    Blur(printed[ch], width, height, sigma);
    Blur(source[ch], width, height, sigma);
  }
  // Equal to the blur's radius, so no counted pixel was mixed with repeated edge pixels. Sigma 4
  // leaves out 12 pixels on each side; width and height must exceed twice the margin for anything
  // to be counted.
  const int margin = static_cast<int>(std::ceil(3 * sigma));
  double sum = 0;
  size_t count = 0;
  for (int y = margin; y < height - margin; ++y) {
    for (int x = margin; x < width - margin; ++x) {
      const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
      for (int ch = 0; ch < 3; ++ch) {
        const double d = ToSrgb(printed[ch][i]) - ToSrgb(source[ch][i]);
        sum += d * d;
        ++count;
      }
    }
  }
  return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

double ColourRmse(const ModeInfo& mode, const std::vector<std::vector<uint8_t>>& levels,
                  const std::vector<uint8_t>& rgb, int width, int height, double sigma) {
  const size_t w = static_cast<size_t>(width), n = w * static_cast<size_t>(height);
  std::vector<double> printed[3], source[3];
  for (int ch = 0; ch < 3; ++ch) {
    printed[ch].resize(n);
    source[ch].resize(n);
  }
  std::vector<uint16_t> linear(w * 3);
  for (int y = 0; y < height; ++y) {
    // Entries beyond the mode's input planes stay null.
    const uint8_t* rows[kMaxInputPlanes] = {};
    for (int p = 0; p < mode.inputPlaneCount; ++p) rows[p] = levels[static_cast<size_t>(p)].data() + static_cast<size_t>(y) * w;
    PreviewRow(mode, rows, width, linear.data());
    for (size_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      for (int ch = 0; ch < 3; ++ch) {
        printed[ch][i] = linear[3 * x + static_cast<size_t>(ch)] / 65535.0;
        // Source and preview are both brought from a 16-bit linear scale to 0..1, as the blur must
        // average light and not sRGB codes.
        source[ch][i] = SrgbToLinear(rgb[3 * i + static_cast<size_t>(ch)]) / 65535.0;
      }
    }
  }
  return BlurredRmse(printed, source, width, height, sigma);
}

double SeenRmse(const std::vector<uint8_t>& seen, const std::vector<uint8_t>& rgb, int width, int height,
                double sigma) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<double> printed[3], source[3];
  for (int ch = 0; ch < 3; ++ch) {
    printed[ch].resize(n);
    source[ch].resize(n);
    for (size_t i = 0; i < n; ++i) {
      // Both pictures take the same conversion, so identical ones measure exactly 0.
      printed[ch][i] = SrgbToLinear(seen[3 * i + static_cast<size_t>(ch)]) / 65535.0;
      source[ch][i] = SrgbToLinear(rgb[3 * i + static_cast<size_t>(ch)]) / 65535.0;
    }
  }
  return BlurredRmse(printed, source, width, height, sigma);
}

double LargestOffPeak(const std::vector<uint8_t>& levels, int width, int height, int maxLag) {
  const size_t n = levels.size();
  double mean = 0;
  for (uint8_t v : levels) mean += v;
  mean /= static_cast<double>(n);
  double var = 0;
  for (uint8_t v : levels) var += (v - mean) * (v - mean);
  var /= static_cast<double>(n);
  // A flat patch has no variance to divide by.
  if (var <= 0) return 0;
  // Correlations can be negative, so the search starts below 0. With maxLag under 2 no lag
  // qualifies and -1 is returned.
  double worst = -1;
  // Lags (dx, dy) and (-dx, -dy) pair the same pixels, so negative dy need not be visited.
  for (int dy = 0; dy <= maxLag; ++dy) {
    for (int dx = -maxLag; dx <= maxLag; ++dx) {
      // Skips lag 0, where the value is 1 by definition, and the eight direct neighbours.
      if (std::max(std::abs(dx), dy) < 2) continue;
      double acc = 0;
      size_t count = 0;
      for (int y = 0; y + dy < height; ++y) {
        // For negative dx the row starts at -dx, which keeps x + dx at 0 or more: dx = -3 starts
        // at x = 3.
        for (int x = std::max(0, -dx); x < width && x + dx < width; ++x) {
          const double a = levels[static_cast<size_t>(y * width + x)] - mean;
          const double b = levels[static_cast<size_t>((y + dy) * width + x + dx)] - mean;
          acc += a * b;
          ++count;
        }
      }
      // Divides by the pairs that overlap at this lag, so long lags are not scaled down for having
      // fewer. maxLag must be smaller than both sides for every lag to have pairs.
      worst = std::max(worst, acc / static_cast<double>(count) / var);
    }
  }
  return worst;
}

}  // namespace inkband::render::testing
