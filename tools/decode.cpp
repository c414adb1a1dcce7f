// Decode and check: the stream reader parses the stream and rebuilds the
// printer's planes; this file turns them into a colour preview and grey
// plane images and reports what doesn't fit the print mode.
#include "decode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "halftone.h"
#include "image_io.h"
#include "stream_reader.h"
#include "stream_summary.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace inkband::tool {

namespace rd = inkband_reader;

namespace {

// The largest preview the tool writes: 2^27 pixels (about 11,600 square).
constexpr int64_t kMaxPreviewPixels = int64_t{1} << 27;
// The largest plane image: 2^28 pixels.
constexpr int64_t kMaxPlanePixels = int64_t{1} << 28;
constexpr int kInkCount = 4;  // C, M, Y, K
constexpr int kNoValue = -1;

bool ReadAll(const std::string& path, const ToolIo& io, rd::Bytes* bytes, std::string* error) {
  std::FILE* f = io.in;
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(f), _O_BINARY);
#endif
  } else {
    f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  if (failed) *error = (path == "-" ? std::string("stdin") : path) + ": " + std::strerror(errno);
  if (f != io.in) std::fclose(f);
  return !failed;
}

// Which ink a printer plane lays down, 0 C 1 M 2 Y 3 K.
int InkOf(const PlaneInfo& plane) {
  switch (plane.name[0]) {
    case 'C': return 0;
    case 'M': return 1;
    case 'Y': return 2;
    default: return 3;
  }
}

// The input value behind a six-plane output value, or kNoValue when the
// level table has none.
int SplitInverse(const uint8_t (&table)[kSplitLevels], int value) {
  for (int v = 0; v < kSplitLevels; ++v) {
    if (table[v] == value) return v;
  }
  return kNoValue;
}

// One rebuilt page, read a row at a time at the planes' depths.
class PageView {
 public:
  PageView(const ModeInfo& mode, const rd::Page& page, int width, int64_t lines)
      : mode_(mode), page_(page), width_(width), lines_(lines) {
    for (auto& row : values_) row.assign(static_cast<size_t>(std::max(width, 1)), 0);
  }
  int width() const { return width_; }
  int64_t lines() const { return lines_; }

  // Unpacks line y of every printer plane; pixels beyond what was sent are
  // 0. Value() and the rest then read that line.
  void Load(int64_t y) {
    for (int p = 0; p < mode_.outputPlaneCount; ++p) {
      uint8_t* out = values_[p].data();
      std::fill(out, out + width_, 0);
      const auto& lines = page_.planes[static_cast<size_t>(p)];
      if (y >= static_cast<int64_t>(lines.size())) continue;
      const rd::Bytes& line = lines[static_cast<size_t>(y)];
      const int bits = mode_.output[p].bitsPerPixel;
      const int sent = static_cast<int>(std::min<size_t>(line.size() * static_cast<size_t>(8 / bits),
                                                         static_cast<size_t>(width_)));
      for (int x = 0; x < sent; ++x) out[x] = static_cast<uint8_t>(PixelAt(line.data(), x, bits));
    }
  }

  int Value(int p, int x) const { return values_[p][static_cast<size_t>(x)]; }

  // Input value of input plane d in the six-plane layout, from the first
  // output plane (the second must agree); kNoValue when they don't fit.
  int SplitValue(int d, int x) const {
    const int low = SplitInverse(kSplitLow, Value(d, x));
    const int high = SplitInverse(kSplitHigh, Value(d + 3, x));
    return low == high ? low : kNoValue;
  }

  // Values of the loaded line that the mode's planes can't hold.
  int64_t Misfits() const {
    int64_t n = 0;
    for (int x = 0; mode_.layout == 4 && x < width_; ++x) {
      for (int d = 0; d < 3; ++d) n += SplitValue(d, x) == kNoValue ? 1 : 0;
    }
    for (int p = 0; mode_.layout != 4 && p < mode_.outputPlaneCount; ++p) {
      const uint8_t top = static_cast<uint8_t>(mode_.output[p].levels - 1);
      for (int x = 0; x < width_; ++x) n += values_[p][static_cast<size_t>(x)] > top ? 1 : 0;
    }
    return n;
  }

  // Ink coverage 0 to 255 of C, M, Y, K at pixel x of the loaded line;
  // counts the values that the mode's planes can't hold.
  void Coverage(int x, int (&ink)[kInkCount], int64_t* misfits) const {
    std::fill(ink, ink + kInkCount, 0);
    if (mode_.layout == 4) {
      for (int d = 0; d < 3; ++d) {
        const int v = SplitValue(d, x);
        if (v == kNoValue) ++*misfits;
        ink[d] = v == kNoValue ? 255 : v * 255 / (kSplitLevels - 1);
      }
      return;
    }
    for (int p = 0; p < mode_.outputPlaneCount; ++p) {
      const int top = mode_.output[p].levels - 1;
      int v = Value(p, x);
      if (v > top) {
        ++*misfits;
        v = top;
      }
      ink[InkOf(mode_.output[p])] = v * 255 / top;
    }
  }

 private:
  const ModeInfo& mode_;
  const rd::Page& page_;
  int width_;
  int64_t lines_;
  std::vector<uint8_t> values_[kMaxOutputPlanes];
};

// The page's width: --width, or the longest line found in any plane.
// Counts the lines with ink beyond --width.
int PageWidth(const ModeInfo& mode, const rd::Page& page, int wanted, int64_t* cut) {
  int64_t longest = 0;
  for (int p = 0; p < mode.outputPlaneCount && p < static_cast<int>(page.planes.size()); ++p) {
    const int bits = mode.output[p].bitsPerPixel;
    for (const rd::Bytes& line : page.planes[static_cast<size_t>(p)]) {
      const int64_t pixels = static_cast<int64_t>(line.size()) * (8 / bits);
      longest = std::max(longest, pixels);
      for (int64_t x = wanted; wanted > 0 && x < pixels; ++x) {
        if (PixelAt(line.data(), static_cast<int>(x), bits) != 0) {
          ++*cut;
          break;
        }
      }
    }
  }
  return wanted > 0 ? wanted : static_cast<int>(longest);
}

// A colour composite of the planes, 1/scale each way: each preview pixel is
// the mean of its scale x scale block. Page-header marks of a form-feed
// strip are drawn as red lines.
Image Composite(PageView& view, const rd::Page& page, int scale, int64_t* misfits) {
  Image img;
  img.channels = 3;
  img.width = std::max(1, (view.width() + scale - 1) / scale);
  img.height = static_cast<int>(std::max<int64_t>(1, (view.lines() + scale - 1) / scale));
  img.pixels.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 3, 255);
  std::vector<uint32_t> sum(static_cast<size_t>(img.width) * 3);
  std::vector<uint32_t> n(static_cast<size_t>(img.width));
  for (int oy = 0; static_cast<int64_t>(oy) * scale < view.lines(); ++oy) {
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(n.begin(), n.end(), 0);
    for (int64_t y = static_cast<int64_t>(oy) * scale; y < std::min<int64_t>(view.lines(), (oy + 1) * int64_t{scale}); ++y) {
      view.Load(y);
      for (int x = 0; x < view.width(); ++x) {
        int ink[kInkCount];
        view.Coverage(x, ink, misfits);
        const int paper = 255 - ink[3];
        const size_t o = static_cast<size_t>(x / scale);
        sum[3 * o] += static_cast<uint32_t>((255 - ink[0]) * paper / 255);
        sum[3 * o + 1] += static_cast<uint32_t>((255 - ink[1]) * paper / 255);
        sum[3 * o + 2] += static_cast<uint32_t>((255 - ink[2]) * paper / 255);
        ++n[o];
      }
    }
    uint8_t* row = img.pixels.data() + static_cast<size_t>(oy) * static_cast<size_t>(img.width) * 3;
    for (size_t o = 0; o < static_cast<size_t>(img.width); ++o) {
      for (size_t c = 0; n[o] > 0 && c < 3; ++c) row[3 * o + c] = static_cast<uint8_t>((sum[3 * o + c] + n[o] / 2) / n[o]);
    }
  }
  for (const rd::Mark& m : page.marks) {
    const int64_t oy = m.band * page.linesPerBand / scale;
    if (oy < 0 || oy >= img.height) continue;
    uint8_t* row = img.pixels.data() + static_cast<size_t>(oy) * static_cast<size_t>(img.width) * 3;
    for (int x = 0; x < img.width; ++x) {
      row[3 * x] = 255;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = 0;
    }
  }
  return img;
}

// A plane as a grey image whose values are the plane's values.
Image PlaneImage(PageView& view, int plane, bool splitInput) {
  Image img;
  img.channels = 1;
  img.width = std::max(1, view.width());
  img.height = static_cast<int>(std::max<int64_t>(1, view.lines()));
  img.pixels.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), 0);
  for (int64_t y = 0; y < view.lines(); ++y) {
    uint8_t* row = img.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(img.width);
    view.Load(y);
    for (int x = 0; x < view.width(); ++x) {
      const int v = splitInput ? view.SplitValue(plane, x) : view.Value(plane, x);
      row[x] = static_cast<uint8_t>(v == kNoValue ? 0 : v);
    }
  }
  return img;
}

// PREVIEW.png for page 1, PREVIEW-2.png for page 2, and so on.
std::string PagePath(const std::string& path, size_t page) {
  if (page == 0) return path;
  const std::filesystem::path p(path);
  return (p.parent_path() / (p.stem().string() + "-" + std::to_string(page + 1) + p.extension().string())).string();
}

bool WritePlanes(const DecodeRequest& request, PageView& view, size_t pageIndex, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(request.planesDir, ec);
  if (ec) {
    *error = request.planesDir + ": " + ec.message();
    return false;
  }
  const std::string prefix = "page" + std::to_string(pageIndex + 1) + "-";
  const ModeInfo& mode = request.mode;
  for (int p = 0; p < mode.outputPlaneCount; ++p) {
    const std::string path = (std::filesystem::path(request.planesDir) / (prefix + mode.output[p].name + ".png")).string();
    if (!WritePng(path, PlaneImage(view, p, false), error)) return false;
  }
  // The six-plane layout also gets the caller's three planes back, which
  // `inkband encode --planes` takes as they are.
  for (int d = 0; mode.layout == 4 && d < mode.inputPlaneCount; ++d) {
    const std::string path =
        (std::filesystem::path(request.planesDir) / (prefix + "input-" + mode.input[d].name + ".png")).string();
    if (!WritePng(path, PlaneImage(view, d, true), error)) return false;
  }
  return true;
}

// Check: every value must fit the mode's planes.
int CheckValues(const DecodeRequest& request, const ToolIo& io, const std::string& name, std::vector<PageView>& views) {
  int64_t misfits = 0;
  for (PageView& view : views) {
    for (int64_t y = 0; y < view.lines(); ++y) {
      view.Load(y);
      misfits += view.Misfits();
    }
  }
  if (misfits > 0) {
    Say(io, "%s: %lld pixels hold values that the planes of mode %d can't (%s); is this the stream's mode?",
        name.c_str(), static_cast<long long>(misfits), request.mode.entry, PlaneSummary(request.mode).c_str());
    return kExitFailure;
  }
  Say(io, "%s: well-formed, %zu page%s", name.c_str(), views.size(), views.size() == 1 ? "" : "s");
  return kExitOk;
}

// The preview of one page and, when asked, its plane images.
bool WritePage(const DecodeRequest& request, const ToolIo& io, PageView& view, const rd::Page& page, size_t index,
               std::string* error) {
  const int64_t w = (view.width() + request.scale - 1) / request.scale;
  const int64_t h = (view.lines() + request.scale - 1) / request.scale;
  if (w * h > kMaxPreviewPixels) {
    *error = "page " + std::to_string(index + 1) + " would make a preview of " + std::to_string(w) + " x " +
             std::to_string(h) + " pixels; choose a larger --scale";
    return false;
  }
  int64_t misfits = 0;
  const std::string path = PagePath(request.preview, index);
  if (!WritePng(path, Composite(view, page, request.scale, &misfits), error)) return false;
  if (misfits > 0) {
    Say(io, "warning: page %zu: %lld pixels hold values that the planes of mode %d can't; shown as full ink", index + 1,
        static_cast<long long>(misfits), request.mode.entry);
  }
  Say(io, "wrote %s (%lld x %lld pixels%s)", path.c_str(), static_cast<long long>(w), static_cast<long long>(h),
      request.scale > 1 ? (", scale 1/" + std::to_string(request.scale)).c_str() : "");
  if (request.planesDir.empty()) return true;
  if (static_cast<int64_t>(view.width()) * view.lines() > kMaxPlanePixels) {
    *error = "page " + std::to_string(index + 1) + " is " + std::to_string(view.width()) + " x " +
             std::to_string(view.lines()) + " pixels, too large for plane images";
    return false;
  }
  return WritePlanes(request, view, index, error);
}

void ReportError(const ToolIo& io, const std::string& name, const rd::ReadError& e) {
  std::fprintf(io.err, "inkband: %s: malformed stream at %s: %s\n", name.c_str(), OffsetText(e.offset).c_str(),
               rd::ErrorName(e.reason));
}

}  // namespace

int RunDecode(const DecodeRequest& request, const ToolIo& io) {
  const ModeInfo& mode = request.mode;
  const std::string name = request.input == "-" ? "stdin" : request.input;
  if (!request.checkOnly && request.preview == "-") {
    Say(io, "decode writes its preview to a file (stdout carries the structure print); give -o FILE.png");
    return kExitUsage;
  }
  std::string error;
  rd::Bytes bytes;
  if (!ReadAll(request.input, io, &bytes, &error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }

  // Parse and rebuild; the first malformed thing ends the command.
  const rd::ParseResult parsed = rd::ParseStream(bytes);
  if (request.verbose) PrintEvents(io.out, parsed.events);
  if (!parsed.ok()) {
    ReportError(io, name, parsed.error);
    return kExitFailure;
  }
  const rd::ReconstructResult rebuilt = rd::Reconstruct(mode.layout, parsed.events);
  if (!rebuilt.ok()) {
    ReportError(io, name, rebuilt.error);
    return kExitFailure;
  }

  // The pages' sizes, then the structure print.
  std::vector<PageFacts> facts;
  std::vector<PageView> views;
  int64_t cut = 0;
  for (const rd::Page& page : rebuilt.pages) {
    const int width = PageWidth(mode, page, request.width, &cut);
    const int64_t have = page.planes.empty() ? 0 : static_cast<int64_t>(page.planes[0].size());
    const int64_t lines = request.height > 0 ? request.height : have;
    facts.push_back({width, lines});
    views.emplace_back(mode, page, width, lines);
  }
  PrintStructure(io.out, name, bytes.size(), mode, parsed, rebuilt, facts);
  std::fflush(io.out);
  if (cut > 0) Say(io, "warning: %lld lines hold ink beyond --width %d; it is not shown", static_cast<long long>(cut), request.width);

  if (request.checkOnly) return CheckValues(request, io, name, views);

  // Decode: a preview per page and, when asked, the planes.
  if (rebuilt.pages.empty()) {
    Say(io, "%s: the stream holds no page; nothing to show", name.c_str());
    return kExitFailure;
  }
  for (size_t i = 0; i < views.size(); ++i) {
    if (!WritePage(request, io, views[i], rebuilt.pages[i], i, &error)) {
      Say(io, "%s", error.c_str());
      return kExitFailure;
    }
  }
  if (!request.planesDir.empty()) Say(io, "wrote the planes to %s", request.planesDir.c_str());
  return kExitOk;
}

}  // namespace inkband::tool
