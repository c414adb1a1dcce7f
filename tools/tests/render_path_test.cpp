// One render path: `inkband encode` writes, byte for byte, the stream that
// the render library's job writes from the same pixels, as the CUPS filter
// and the printer application drive it. Pages as the image itself, pages
// laid out on paper, plane sets, form-feed mode, both halftones and any
// number of threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inkband/render.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace render = inkband::render;

class VectorSink : public render::StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  Bytes bytes;
};

render::ModeInfo Mode(int entry) {
  render::ModeInfo m;
  EXPECT_TRUE(render::DescribeMode(entry, &m)) << entry;
  return m;
}

render::RenderSettings Settings(int entry, render::HalftoneMethod method, int formFeedLines = 0) {
  render::RenderSettings s;
  s.mode = Mode(entry);
  s.halftone = method;
  s.formFeedLines = formFeedLines;
  s.threads = 1;
  return s;
}

// Every picture a page of its own size, every row handed to the job.
Bytes JobOfPictures(const render::RenderSettings& settings, const std::vector<Image>& pictures) {
  VectorSink sink;
  std::string error;
  auto job = render::OpenJob(settings, &sink, &error);
  EXPECT_NE(job, nullptr) << error;
  if (job == nullptr) return {};
  for (const Image& p : pictures) {
    const auto format = p.channels == 1 ? render::PixelFormat::kGrey8 : render::PixelFormat::kRgb8;
    EXPECT_TRUE(job->BeginPage(p.width, p.height, &error)) << error;
    const size_t stride = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels);
    for (int y = 0; y < p.height; ++y) {
      EXPECT_TRUE(job->PutRow(p.pixels.data() + stride * static_cast<size_t>(y), format, &error)) << error;
    }
    EXPECT_TRUE(job->EndPage(&error)) << error;
  }
  EXPECT_TRUE(job->Finish(&error)) << error;
  return sink.bytes;
}

const char* Word(render::HalftoneMethod m) { return m == render::HalftoneMethod::kOrdered ? "ordered" : "diffusion"; }

// Grey and RGB PNM pages as the image itself, in every colour layout, both
// halftones, one thread and several (the rows reach over more than one of
// the job's blocks of rows, the last one partial).
TEST(RenderPath, PnmPageEqualsTheJobOfItsPixels) {
  constexpr int kWidth = 203, kHeight = 150;
  const int kModes[] = {2, 1298, 22, 26, 3051};
  TempDir dir;
  for (int channels : {1, 3}) {
    const Image picture = TestPicture(kWidth, kHeight, channels, 21);
    const std::string path = dir / (channels == 1 ? "page.pgm" : "page.ppm");
    WritePnmFile(path, picture);
    for (int entry : kModes) {
      for (auto method : {render::HalftoneMethod::kOrdered, render::HalftoneMethod::kDiffusion}) {
        const Bytes expected = JobOfPictures(Settings(entry, method), {picture});
        ASSERT_FALSE(expected.empty());
        for (const char* threads : {"1", "3"}) {
          SCOPED_TRACE(path + ", mode " + std::to_string(entry) + ", " + Word(method) + ", " + threads + " threads");
          const std::string out = dir / "s.prn";
          const Result enc = RunInkband({"encode", path, "--paper", "image", "--mode", std::to_string(entry),
                                         "--halftone", Word(method), "--threads", threads, "-q", "-o", out});
          ASSERT_EQ(enc.code, 0) << enc.err;
          const Bytes got = ReadFile(out);
          ASSERT_EQ(got.size(), expected.size()) << FirstDifference(expected, got);
          ASSERT_TRUE(got == expected) << FirstDifference(expected, got);
        }
      }
    }
  }
}

// A picture laid out on paper: the tool's page is what the render
// library's own layout and drawing (LayoutPage, RenderPage) hand to a job,
// upright and turned, fitted and filled.
TEST(RenderPath, PageOnPaperEqualsRenderPage) {
  struct Case {
    const char* orientation;
    const char* placement;
    render::Orientation o;
    render::Placement p;
  };
  const Case kCases[] = {{"portrait", "fit", render::Orientation::kPortrait, render::Placement::kFit},
                         {"landscape", "fill", render::Orientation::kLandscape, render::Placement::kFill}};
  TempDir dir;
  const std::string path = dir / "photo.ppm";
  WritePnmFile(path, TestPicture(160, 110, 3, 8));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.orientation) + ", " + c.placement);
    VectorSink sink;
    std::string error;
    auto job = render::OpenJob(Settings(26, render::HalftoneMethod::kOrdered), &sink, &error);
    ASSERT_NE(job, nullptr) << error;
    auto doc = render::OpenDocument(path, render::InputLimits{}, &error);
    ASSERT_NE(doc, nullptr) << error;
    auto src = doc->NextPage(&error);
    ASSERT_NE(src, nullptr) << error;
    render::PageRequest request;
    ASSERT_TRUE(render::ParsePaper("A6", &request.paper, &error)) << error;
    request.orientation = c.o;
    request.placement = c.p;
    request.maxLineWidth = render::MaxLineWidth(Mode(26));
    render::PageLayout layout;
    ASSERT_TRUE(render::LayoutPage(request, src->Width(), src->Height(), src->DpiX(), src->DpiY(), &layout, &error))
        << error;
    ASSERT_TRUE(render::RenderPage(job.get(), src.get(), layout, &error)) << error;
    ASSERT_TRUE(job->Finish(&error)) << error;

    const Result enc = RunInkband({"encode", path, "--paper", "A6", "--orientation", c.orientation, "--placement",
                                   c.placement, "--mode", "26", "-q", "-o", dir / "s.prn"});
    ASSERT_EQ(enc.code, 0) << enc.err;
    const Bytes got = ReadFile(dir / "s.prn");
    ASSERT_TRUE(got == sink.bytes) << FirstDifference(sink.bytes, got);
  }
}

// Plane sets are the levels as they stand (PutLevels), in form-feed mode
// too; pictures in form-feed mode end at the form-feed length.
TEST(RenderPath, PlaneSetsAndFormFeedPagesEqualTheJob) {
  TempDir dir;
  for (int entry : {22, 26, 3051}) {
    SCOPED_TRACE("mode " + std::to_string(entry));
    const render::ModeInfo m = Mode(entry);
    const std::vector<Image> planes = RandomPlanes(m, 97, 40, static_cast<uint32_t>(entry));
    for (int formFeed : {0, 48}) {
      VectorSink sink;
      std::string error;
      auto job = render::OpenJob(Settings(entry, render::HalftoneMethod::kOrdered, formFeed), &sink, &error);
      ASSERT_NE(job, nullptr) << error;
      std::vector<std::string> args = {"encode", "--planes", "--mode", std::to_string(entry), "-q", "-o", dir / "s.prn"};
      if (formFeed > 0) {
        args.push_back("--form-feed");
        args.push_back(std::to_string(formFeed));
      }
      for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(job->BeginPage(97, 40, &error)) << error;
        for (int y = 0; y < 40; ++y) {
          const uint8_t* rows[render::kMaxInputPlanes] = {};
          for (int i = 0; i < m.inputPlaneCount; ++i) rows[i] = planes[static_cast<size_t>(i)].pixels.data() + 97 * y;
          ASSERT_TRUE(job->PutLevels(rows, &error)) << error;
        }
        ASSERT_TRUE(job->EndPage(&error)) << error;
        for (int i = 0; i < m.inputPlaneCount; ++i) {
          const std::string file = dir / ("p" + std::to_string(i) + ".png");
          if (page == 0) WritePngFile(file, planes[static_cast<size_t>(i)]);
          args.push_back(file);
        }
      }
      ASSERT_TRUE(job->Finish(&error)) << error;
      const Result enc = RunInkband(args);
      ASSERT_EQ(enc.code, 0) << enc.err;
      const Bytes got = ReadFile(dir / "s.prn");
      ASSERT_TRUE(got == sink.bytes) << "form feed " << formFeed << ": " << FirstDifference(sink.bytes, got);
    }
  }

  const Image a = TestPicture(120, 50, 3, 1), b = TestPicture(90, 64, 1, 2);
  WritePnmFile(dir / "a.ppm", a);
  WritePnmFile(dir / "b.pgm", b);
  const Bytes expected = JobOfPictures(Settings(26, render::HalftoneMethod::kDiffusion, 64), {a, b});
  const Result enc = RunInkband({"encode", dir / "a.ppm", dir / "b.pgm", "--paper", "image", "--form-feed", "64",
                                 "--mode", "26", "--halftone", "diffusion", "-q", "-o", dir / "ff.prn"});
  ASSERT_EQ(enc.code, 0) << enc.err;
  const Bytes got = ReadFile(dir / "ff.prn");
  EXPECT_TRUE(got == expected) << FirstDifference(expected, got);
}

}  // namespace
