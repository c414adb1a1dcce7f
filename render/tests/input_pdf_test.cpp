// PDF through Ghostscript: every page rendered at 600 dpi and read in
// order, an encrypted or broken file refused in Ghostscript's words with
// the file's name, and Ghostscript always waited for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "input_test_support.h"
#include "stream_reader.h"

namespace {

using namespace input_test;

// Writes a PDF of one-inch pages drawn by `postscript` (pages end with
// showpage).
void MakePdf(const std::string& path, const std::string& postscript, const std::string& extra = "") {
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite " + extra + " -o '" + path +
                          "' -c '<< /PageSize [72 72] >> setpagedevice " + postscript + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// No child process is left: every Ghostscript was waited for.
void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

const char* kTwoPages =
    "1 0 0 setrgbcolor 0 0 36 72 rectfill showpage "  // left half red
    "0 0 1 setrgbcolor 0 0 72 36 rectfill showpage";  // bottom half blue

TEST(Pdf, EveryPageIsRenderedAt600Dpi) {
  TempDir dir;
  MakePdf(dir / "two.pdf", kTwoPages);
  std::vector<Page> pages;
  std::string error;
  ASSERT_TRUE(ReadPages(dir / "two.pdf", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  for (const Page& p : pages) {
    EXPECT_EQ(p.width, 600);
    EXPECT_EQ(p.height, 600);
    EXPECT_EQ(p.dpiX, 600);
    EXPECT_EQ(p.format, rn::PixelFormat::kRgb8);
  }
  auto at = [](const Page& p, int x, int y) {
    const uint8_t* q = p.pixels.data() + (static_cast<size_t>(y) * p.width + x) * 3;
    return std::vector<int>{q[0], q[1], q[2]};
  };
  EXPECT_EQ(at(pages[0], 100, 300), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(pages[0], 500, 300), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(at(pages[1], 300, 100), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(at(pages[1], 300, 500), (std::vector<int>{0, 0, 255}));
  ExpectNoChildren();
}

TEST(Pdf, APageMayBePassedOverAndTheDocumentDroppedEarly) {
  TempDir dir;
  MakePdf(dir / "two.pdf", kTwoPages);
  std::string error;
  {
    auto doc = rn::OpenDocument(dir / "two.pdf", {}, &error);
    ASSERT_NE(doc, nullptr) << error;
    ASSERT_NE(doc->NextPage(&error), nullptr) << error;
    auto second = doc->NextPage(&error);
    ASSERT_NE(second, nullptr) << error;
    std::vector<uint8_t> rows(600 * 3 * 501);
    ASSERT_TRUE(second->ReadRows(501, rows.data(), &error)) << error;
    EXPECT_EQ(rows[(500 * 600 + 300) * 3 + 2], 255);
    EXPECT_EQ(rows[(500 * 600 + 300) * 3], 0);
  }
  {
    // Dropped while Ghostscript still has pages to write.
    auto doc = rn::OpenDocument(dir / "two.pdf", {}, &error);
    ASSERT_NE(doc, nullptr) << error;
    ASSERT_NE(doc->NextPage(&error), nullptr) << error;
  }
  ExpectNoChildren();
}

TEST(Pdf, BrokenAndEncryptedFilesAreRefusedInGhostscriptsWords) {
  TempDir dir;
  MakePdf(dir / "locked.pdf", kTwoPages, "-sOwnerPassword=owner -sUserPassword=user -dEncryptionR=3 -dKeyLength=128");
  MakePdf(dir / "good.pdf", kTwoPages);
  const std::string good = ReadFile(dir / "good.pdf");
  WriteFile(dir / "truncated.pdf", good.substr(0, 300));
  WriteFile(dir / "empty.pdf", "%PDF-1.4\n%%EOF\n");
  struct Case {
    const char* file;
    const char* message;
  };
  const Case kCases[] = {
      {"locked.pdf", "locked.pdf: can't render the PDF file: This file requires a password for access"},
      {"truncated.pdf", "truncated.pdf: can't render the PDF file: "},
      {"empty.pdf", "empty.pdf: can't render the PDF file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<Page> pages;
    std::string error;
    EXPECT_FALSE(ReadPages(dir / c.file, &pages, &error));
    EXPECT_TRUE(pages.empty());
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  ExpectNoChildren();
}

TEST(Pdf, TooLargeAPageIsRefusedFromItsHeader) {
  TempDir dir;
  MakePdf(dir / "one.pdf", "0 0 0 setrgbcolor 0 0 10 10 rectfill showpage");
  rn::InputLimits limits;
  limits.maxSide = 599;
  std::vector<Page> pages;
  std::string error;
  EXPECT_FALSE(ReadPages(dir / "one.pdf", &pages, &error, limits));
  EXPECT_NE(error.find("600 x 600 pixels, more than the 599 pixels a side"), std::string::npos) << error;
  ExpectNoChildren();
}

}  // namespace

namespace {

// Options in the environment (which could as well undo -dSAFER) are not
// taken: here one that would skip the first page.
TEST(Pdf, GhostscriptOptionsFromTheEnvironmentAreNotTaken) {
  TempDir dir;
  MakePdf(dir / "two.pdf", kTwoPages);
  ::setenv("GS_OPTIONS", "-dFirstPage=2", 1);
  std::vector<Page> pages;
  std::string error;
  const bool ok = ReadPages(dir / "two.pdf", &pages, &error);
  ::unsetenv("GS_OPTIONS");
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(pages.size(), 2u);
}

}  // namespace

// --- Limits: what a document may cost, and which of it is read ------------

namespace {

// A PDF written directly (Ghostscript would take minutes for a hundred
// thousand pages): `pages` pages, page i (from 1) `widthOf(i)` points wide
// and 72 high, all drawing the same content stream; `extra` objects follow
// from object 4 + pages on, and `resources` is every page's resource
// dictionary.
std::string WritePdf(int pages, const std::function<int(int)>& widthOf, const std::string& content = "0 0 1 rg 0 0 9 9 re f",
                     const std::string& resources = "", const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (int i = 1; i <= pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(widthOf(i)) +
                      " 72] /Contents 3 0 R " + resources + " >>");
  }
  objects.insert(objects.end(), extra.begin(), extra.end());
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t at : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// One page that takes Ghostscript hours and writes nothing meanwhile: form
// XObjects drawing the next one ten times, ten deep (10^10 squares).
std::string EndlessPdf(int pages = 1) {
  const int depth = 10;
  std::vector<std::string> forms;
  for (int d = 0; d < depth; ++d) {
    const int self = 4 + pages + d;
    std::string body, res;
    if (d == depth - 1) {
      body = "0 0 1 rg 1 1 2 2 re f";
    } else {
      for (int k = 0; k < 10; ++k) body += "/X Do ";
      res = "/Resources << /XObject << /X " + std::to_string(self + 1) + " 0 R >> >>";
    }
    forms.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 72 72] " + res + " /Length " +
                    std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
  }
  return WritePdf(pages, [](int) { return 72; }, "/X Do", "/Resources << /XObject << /X " + std::to_string(4 + pages) + " 0 R >> >>",
                  forms);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(Limits, PagesBeyondTheLimitAreRefusedBeforeAnyIsRendered) {
  TempDir dir;
  WriteFile(dir / "huge.pdf", WritePdf(100000, [](int) { return 72; }));
  WriteFile(dir / "five.pdf", WritePdf(5, [](int i) { return 36 * i; }));  // page i: 300 x i pixels wide
  // Three PNM pages, 1, 2 and 3 pixels wide.
  WriteFile(dir / "three.pnm", "P5 1 1 255\n\x01P5 2 1 255\n\x01\x02P5 3 1 255\n\x01\x02\x03");
  struct Case {
    const char* file;
    int maxPages, first, last;
    std::vector<int> widths;  // of the pages read; empty: refused
    const char* message;
  };
  const Case kCases[] = {
      {"huge.pdf", 1000, 1, 0, {}, "the PDF file has 100,000 pages, more than the 1,000 pages a document may have (limit max-pages; raise it with -o max-pages=N)"},
      {"huge.pdf", 1000, 1, 2, {600, 600}, ""},
      {"five.pdf", 0, 1, 0, {300, 600, 900, 1200, 1500}, ""},
      {"five.pdf", 3, 2, 4, {600, 900, 1200}, ""},
      {"five.pdf", 3, 1, 4, {}, "has 5 pages (4 of them asked for), more than the 3 pages"},
      {"five.pdf", 3, 4, 0, {1200, 1500}, ""},
      {"five.pdf", 3, 6, 9, {}, ""},  // none selected: no page, no error
      {"three.pnm", 2, 1, 0, {}, "three.pnm: more than the 2 pages a document may have (limit max-pages; raise"},
      {"three.pnm", 2, 2, 0, {2, 3}, ""},
      {"three.pnm", 1, 2, 2, {2}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " max " + std::to_string(c.maxPages) + " pages " + std::to_string(c.first) +
                 "-" + std::to_string(c.last));
    rn::InputLimits limits;
    limits.maxPages = c.maxPages;
    limits.firstPage = c.first;
    limits.lastPage = c.last;
    limits.optionPrefix = "-o ";
    std::vector<Page> pages;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ReadPages(dir / c.file, &pages, &error, limits);
    std::printf("  %s: %s in %.2f s\n", c.file, ok ? "read" : error.c_str(), Seconds(start));
    std::vector<int> widths;
    for (const Page& p : pages) widths.push_back(p.width);
    if (*c.message != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      // Refused from the count, before Ghostscript rendered anything.
      if (std::string(c.file) == "huge.pdf") {
        EXPECT_TRUE(pages.empty());
      }
    } else {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(widths, c.widths);
    }
  }
  ExpectNoChildren();
}

// A page that never finishes: stopped by the stall limit, by the
// processor limit, or by a cancel within a second, Ghostscript gone.
TEST(Limits, GhostscriptIsStoppedByItsLimitsAndByACancel) {
  TempDir dir;
  WriteFile(dir / "endless.pdf", EndlessPdf());
  std::atomic<bool> cancel{false};
  struct Case {
    const char* what;
    int stall, cpu;
    int64_t memory;
    bool cancelAfter;
    const char* message;
  };
  const Case kCases[] = {
      {"stall", 1, 0, 0, false, "Ghostscript gave no output for 1 seconds (limit gs-stall-seconds)"},
      {"processor", 0, 1, 0, false, "Ghostscript used up its 1 seconds of processor time (limit gs-cpu-seconds)"},
      {"memory", 0, 0, 16 << 20, false, "(Ghostscript's memory is 16 MiB (limit gs-memory))"},
      {"cancel", 0, 0, 0, true, "the job was canceled"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rn::InputLimits limits;
    limits.gsStallSeconds = c.stall;
    limits.gsCpuSeconds = c.cpu;
    limits.gsMemoryBytes = c.memory;
    cancel = false;
    limits.canceled = [&cancel] { return cancel.load(); };
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto doc = rn::OpenDocument(dir / "endless.pdf", limits, &error);
    ASSERT_NE(doc, nullptr) << error;
    std::chrono::steady_clock::time_point canceledAt{};
    std::thread canceler;
    if (c.cancelAfter) {
      canceler = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        canceledAt = std::chrono::steady_clock::now();
        cancel = true;
      });
    }
    EXPECT_EQ(doc->NextPage(&error), nullptr);
    const double took = Seconds(start);
    if (canceler.joinable()) canceler.join();
    std::printf("  %s: stopped after %.2f s: %s\n", c.what, took, error.c_str());
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Ghostscript has been waited for already, before the document goes.
    ExpectNoChildren();
    if (c.cancelAfter) {
      EXPECT_LT(Seconds(canceledAt), 1.0);
    }
    EXPECT_LT(took, 20.0);
  }
}

// Ghostscript inherits no descriptor of ours but its pipes: a pipe whose
// writing end only we hold reads its end as soon as we close it, although
// Ghostscript is still busy with the page.
TEST(Limits, GhostscriptInheritsNoDescriptor) {
  TempDir dir;
  WriteFile(dir / "endless.pdf", EndlessPdf());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without O_CLOEXEC, as a careless caller might
  std::atomic<bool> cancel{false};
  rn::InputLimits limits;
  limits.canceled = [&cancel] { return cancel.load(); };
  std::string error;
  auto doc = rn::OpenDocument(dir / "endless.pdf", limits, &error);
  ASSERT_NE(doc, nullptr) << error;
  std::thread reader([&] { EXPECT_EQ(doc->NextPage(&error), nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(fds[1]);
  struct pollfd p = {fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 1000), 1) << "the pipe's writing end lives on in Ghostscript";
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
  cancel = true;
  reader.join();
  doc.reset();
  ExpectNoChildren();
}

// Ghostscript failing on page 2 of 3 (its content stream is no zlib
// stream): page 1 is handed out, then the document fails in Ghostscript's
// words, and no process is left.
TEST(Limits, AFailureMidDocumentEndsItWithGhostscriptsWords) {
  TempDir dir;
  std::string pdf = WritePdf(3, [](int) { return 72; });
  // Page 2 (object 5) gets a content stream of its own, object 7.
  const std::string page2 = "5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 3 0 R";
  ASSERT_NE(pdf.find(page2), std::string::npos);
  pdf.replace(pdf.find(page2), page2.size(),
              "5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 7 0 R");
  // Appended after the cross-reference table: an incremental update that
  // adds object 7.
  const size_t xrefAt = pdf.rfind("startxref");
  const std::string previous = pdf.substr(xrefAt + 10, pdf.find('\n', xrefAt + 10) - xrefAt - 10);
  const size_t at = pdf.size();
  pdf += "7 0 obj\n<< /Length 20 /Filter /FlateDecode >>\nstream\nthis is not zlib!!!\nendstream\nendobj\n";
  const size_t xref = pdf.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
  pdf += std::string("xref\n7 1\n") + entry + "trailer\n<< /Size 8 /Root 1 0 R /Prev " + previous +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  WriteFile(dir / "mid.pdf", pdf);
  std::string error;
  auto doc = rn::OpenDocument(dir / "mid.pdf", {}, &error);
  ASSERT_NE(doc, nullptr) << error;
  auto first = doc->NextPage(&error);
  ASSERT_NE(first, nullptr) << error;
  std::vector<uint8_t> rows(600 * 3 * 600);
  EXPECT_TRUE(first->ReadRows(600, rows.data(), &error)) << error;
  EXPECT_EQ(doc->NextPage(&error), nullptr);
  std::printf("  page 2: %s\n", error.c_str());
  EXPECT_NE(error.find("mid.pdf: can't render the PDF file: Ghostscript stopped with /ioerror"), std::string::npos)
      << error;
  EXPECT_EQ(doc->NextPage(&error), nullptr);
  ExpectNoChildren();
}

// Ghostscript processes rendering `file` (not counting its pages).
int GhostscriptsReading(const std::string& file) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    if (cmdline.rfind("gs", 0) == 0 && cmdline.find("ppmraw") != std::string::npos &&
        cmdline.find(file) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// A process killed while Ghostscript renders for it leaves no Ghostscript
// running on.
TEST(Limits, GhostscriptEndsWithTheProcessThatStartedIt) {
  TempDir dir;
  WriteFile(dir / "endless.pdf", EndlessPdf());
  const pid_t child = ::fork();
  if (child == 0) {
    std::string error;
    auto doc = rn::OpenDocument(dir / "endless.pdf", {}, &error);
    if (doc != nullptr) doc->NextPage(&error);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  for (int i = 0; i < 100 && GhostscriptsReading(dir / "endless.pdf") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(GhostscriptsReading(dir / "endless.pdf"), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int i = 0; i < 50 && GhostscriptsReading(dir / "endless.pdf") > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(GhostscriptsReading(dir / "endless.pdf"), 0);
}

// A picture decoded through libvips stops between rows once canceled.
TEST(Limits, APictureStopsBetweenRowsOnceCanceled) {
  TempDir dir;
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r100 -o '" + (dir / "page.png") +
                          "' -c '<< /PageSize [72 72] >> setpagedevice 0 0 1 setrgbcolor 0 0 36 36 rectfill "
                          "showpage' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::atomic<bool> cancel{false};
  rn::InputLimits limits;
  limits.canceled = [&cancel] { return cancel.load(); };
  std::string error;
  auto doc = rn::OpenDocument(dir / "page.png", limits, &error);
  ASSERT_NE(doc, nullptr) << error;
  auto page = doc->NextPage(&error);
  ASSERT_NE(page, nullptr) << error;
  std::vector<uint8_t> rows(static_cast<size_t>(page->Width()) * 3 * 10);
  EXPECT_TRUE(page->ReadRows(10, rows.data(), &error)) << error;
  cancel = true;
  EXPECT_FALSE(page->ReadRows(10, rows.data(), &error));
  EXPECT_NE(error.find("page.png: the job was canceled"), std::string::npos) << error;
}

// A PNG: signature, IHDR of the given size, depth, colour type and
// interlace, one empty IDAT and IEND (the decoder is never reached).
std::string PngHeaderOnly(uint32_t width, uint32_t height, int depth, int colourType, int interlace) {
  auto crc = [](const std::string& bytes) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string ihdr = be32(width) + be32(height);
  ihdr += {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, static_cast<char>(interlace)};
  // A zlib stream of a few zero bytes: the image is short, which only a
  // decoder would find.
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST(Limits, PicturesThatMustBeDecodedWholeAreRefusedFromTheirHeader) {
  TempDir dir;
  WriteFile(dir / "interlaced.png", PngHeaderOnly(16384, 16384, 16, 6, 1));
  WriteFile(dir / "plain.png", PngHeaderOnly(16384, 16384, 16, 6, 0));
  struct Case {
    const char* file;
    int64_t maxPixels;
    const char* message;  // empty: opened (its first page handed out)
  };
  const Case kCases[] = {
      {"interlaced.png", rn::InputLimits{}.maxPixels, "16,384 x 16,384 pixels, more than the 65,535 pixels a side and 140,000,000 pixels in all that are read (limit max-pixels)"},
      {"interlaced.png", int64_t{1} << 28, "an interlaced PNG must be decoded whole, in 2,048 MiB, more than the 1,024 MiB a decoder may hold (limit max-decode-memory)"},
      {"plain.png", int64_t{1} << 28, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    rn::InputLimits limits;
    limits.maxPixels = c.maxPixels;
    std::string error;
    auto doc = rn::OpenDocument(dir / c.file, limits, &error);
    ASSERT_NE(doc, nullptr) << error;
    auto page = doc->NextPage(&error);
    std::printf("  %s: %s\n", c.file, page ? "opened" : error.c_str());
    if (*c.message != '\0') {
      EXPECT_EQ(page, nullptr);
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    } else {
      EXPECT_NE(page, nullptr) << error;
    }
  }
}

// Only the formats a caller accepts reach a decoder; the others are
// refused by name, whatever the file is called.
TEST(Limits, FormatsOutsideTheAcceptedOnesAreRefused) {
  TempDir dir;
  WriteFile(dir / "picture.png", "P5 1 1 255\n\x01");  // a PNM, named .png
  WriteFile(dir / "doc.png", WritePdf(1, [](int) { return 72; }));
  WriteFile(dir / "tiff.png", std::string("II*\0\x08\0\0\0", 8));
  struct Case {
    const char* file;
    unsigned formats;
    const char* message;
  };
  const Case kCases[] = {
      {"picture.png", rn::kFormatPng, "picture.png: a PNM file, which is not a format accepted here (PNG)"},
      {"doc.png", rn::kFormatPng | rn::kFormatJpeg, "a PDF file, which is not a format accepted here (PNG or JPEG)"},
      {"tiff.png", rn::kFormatPng | rn::kFormatJpeg | rn::kFormatPdf, "a TIFF file, which is not a format accepted here (PNG, JPEG or PDF)"},
      {"picture.png", rn::kFormatPnm, ""},
      {"doc.png", rn::kFormatPdf, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    rn::InputLimits limits;
    limits.formats = c.formats;
    std::vector<Page> pages;
    std::string error;
    const bool ok = ReadPages(dir / c.file, &pages, &error, limits);
    if (*c.message != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    } else {
      EXPECT_TRUE(ok) << error;
    }
  }
  ExpectNoChildren();
}

}  // namespace

// --- Pages rendered into their place ---------------------------------------

namespace placed {

// The whole stream of a document's pages through the library, as `encode`
// makes it: the document opened with `options`, each page drawn with its
// placed layout (or laid out by `request` when it has none).
struct Rendered {
  std::vector<uint8_t> stream;
  std::string error;
  int pages = 0;
};

class MemorySink : public rn::StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::vector<uint8_t> bytes;
};

rn::ModeInfo DefaultMode() {
  rn::ModeInfo mode;
  EXPECT_TRUE(rn::DescribeMode(rn::EntryOf(rn::kDefaultSettings), &mode));
  return mode;
}

rn::PageRequest PaperRequest(const char* paper, rn::Placement placement = rn::Placement::kFit) {
  rn::PageRequest request;
  std::string error;
  EXPECT_TRUE(rn::ParsePaper(paper, &request.paper, &error)) << error;
  request.placement = placement;
  return request;
}

rn::DocumentOptions Placing(const rn::PageRequest& request, int processes) {
  rn::DocumentOptions options;
  options.processes = processes;
  options.layout = [request](int w, int h, int dx, int dy, rn::PageLayout* layout, std::string* error) {
    return rn::LayoutPage(request, w, h, dx, dy, layout, error);
  };
  return options;
}

Rendered RenderDocument(const std::string& path, const rn::DocumentOptions& options, const rn::InputLimits& limits = {}) {
  Rendered out;
  MemorySink sink;
  rn::RenderSettings settings;
  settings.mode = DefaultMode();
  auto job = rn::OpenJob(settings, &sink, &out.error);
  if (job == nullptr) return out;
  auto doc = rn::OpenDocument(path, limits, options, &out.error);
  if (doc == nullptr) return out;
  while (auto page = doc->NextPage(&out.error)) {
    if (page->Placed() == nullptr) {
      out.error = "a page came without its layout";
      return out;
    }
    if (!rn::RenderPage(job.get(), page.get(), *page->Placed(), &out.error)) return out;
    ++out.pages;
  }
  if (out.error.empty() && job->Finish(&out.error)) out.stream = std::move(sink.bytes);
  return out;
}

// Writes a PDF of pages `sizes` (points), each filled black to its edges
// but for a white square a fifth of its width in from the top left corner.
void MakeSizedPdf(const std::string& path, const std::vector<std::pair<int, int>>& sizes) {
  std::string ps;
  for (const auto& [w, h] : sizes) {
    ps += "<< /PageSize [" + std::to_string(w) + " " + std::to_string(h) + "] >> setpagedevice 0 setgray 0 0 " +
          std::to_string(w) + " " + std::to_string(h) + " rectfill 1 setgray " + std::to_string(w / 5) + " " +
          std::to_string(h - 2 * (w / 5)) + " " + std::to_string(w / 5) + " " + std::to_string(w / 5) +
          " rectfill showpage ";
  }
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o '" + path + "' -c '" + ps +
                          "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

int Pixels(int points) { return static_cast<int>((int64_t{points} * rn::kDpi * 2 + 72) / 144); }

// Several processes, each drained on a thread of its own, are stopped by
// a stall or a cancel like one alone, within the poll, and none is left.
TEST(Processes, AStallOrACancelStopsThemAll) {
  TempDir dir;
  WriteFile(dir / "endless.pdf", EndlessPdf(3));
  for (bool cancelIt : {false, true}) {
    SCOPED_TRACE(cancelIt ? "cancel" : "stall");
    std::atomic<bool> cancel{false};
    rn::InputLimits limits;
    limits.gsStallSeconds = cancelIt ? 0 : 1;
    limits.canceled = [&cancel] { return cancel.load(); };
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto doc = rn::OpenDocument(dir / "endless.pdf", limits, placed::Placing(placed::PaperRequest("60x80mm"), 3),
                                &error);
    ASSERT_NE(doc, nullptr) << error;
    std::thread canceler;
    if (cancelIt) {
      canceler = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
      });
    }
    EXPECT_EQ(doc->NextPage(&error), nullptr);
    if (canceler.joinable()) canceler.join();
    const double took = Seconds(start);
    std::printf("  %s: stopped after %.2f s: %s\n", cancelIt ? "cancel" : "stall", took, error.c_str());
    EXPECT_NE(error.find(cancelIt ? "the job was canceled" : "Ghostscript gave no output for 1 seconds"),
              std::string::npos)
        << error;
    EXPECT_LT(took, cancelIt ? 2.0 : 4.0);
    ExpectNoChildren();
  }
}

}  // namespace placed

// Each page lands where LayoutPage puts a page of its size: Ghostscript
// renders it at the layout's scale into a raster of the image's size,
// which is drawn 1:1 (turned, when the layout turns it), the printable
// area's clip applied. Pages of several sizes in one document, each laid
// out on its own, with one process and with several.
TEST(Placed, EveryPageLandsWhereItsLayoutSaysWithoutResampling) {
  TempDir dir;
  // On paper of 60 x 80 mm (170 x 227 points): its size, landscape
  // (turned), narrower and taller, one inch, larger than the paper.
  const std::vector<std::pair<int, int>> sizes = {{170, 227}, {170, 113}, {150, 240}, {72, 72}, {240, 340}};
  placed::MakeSizedPdf(dir / "sizes.pdf", sizes);
  for (rn::Placement placement : {rn::Placement::kFit, rn::Placement::kFill, rn::Placement::kActualSize}) {
    for (int processes : {1, 3}) {
      if (processes > 1 && placement != rn::Placement::kFit) continue;
      SCOPED_TRACE("placement " + std::to_string(static_cast<int>(placement)) + ", " + std::to_string(processes) +
                   " processes");
      const rn::PageRequest request = placed::PaperRequest("60x80mm", placement);
      std::string error;
      auto doc = rn::OpenDocument(dir / "sizes.pdf", {}, placed::Placing(request, processes), &error);
      ASSERT_NE(doc, nullptr) << error;
      for (size_t i = 0; i < sizes.size(); ++i) {
        auto page = doc->NextPage(&error);
        ASSERT_NE(page, nullptr) << error;
        ASSERT_NE(page->Placed(), nullptr);
        const rn::PageLayout& got = *page->Placed();
        rn::PageLayout want;
        ASSERT_TRUE(rn::LayoutPage(request, placed::Pixels(sizes[i].first), placed::Pixels(sizes[i].second), 600,
                                   600, &want, &error))
            << error;
        EXPECT_EQ(got.rotate, want.rotate) << "page " << i + 1;
        EXPECT_EQ(std::vector<int>({got.imageX, got.imageY, got.imageWidth, got.imageHeight}),
                  std::vector<int>({want.imageX, want.imageY, want.imageWidth, want.imageHeight}))
            << "page " << i + 1;
        // 1:1: the source is the image's size.
        EXPECT_EQ(page->Width(), got.rotate ? got.imageHeight : got.imageWidth);
        EXPECT_EQ(page->Height(), got.rotate ? got.imageWidth : got.imageHeight);
        // The drawn page: black up to the image's edges (within the area),
        // the white square where the page has it, no grey anywhere.
        auto rows = rn::PageRows::Open(page.get(), got, &error);
        ASSERT_NE(rows, nullptr) << error;
        std::vector<uint8_t> row(static_cast<size_t>(got.pageWidth) * 3);
        int x0 = INT32_MAX, x1 = -1, y0 = INT32_MAX, y1 = -1;
        int64_t grey = 0, white = 0;
        for (int y = 0; y < got.pageHeight; ++y) {
          ASSERT_TRUE(rows->NextRow(row.data(), &error)) << error;
          for (int x = 0; x < got.pageWidth; ++x) {
            const uint8_t v = row[static_cast<size_t>(x) * 3];
            if (v != 0 && v != 255) ++grey;
            const bool inside = x >= got.areaX && x < got.areaX + got.areaWidth && y >= got.areaY &&
                                y < got.areaY + got.areaHeight && x >= got.imageX && x < got.imageX + got.imageWidth &&
                                y >= got.imageY && y < got.imageY + got.imageHeight;
            if (v == 0) {
              x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            } else if (inside) {
              ++white;
            }
          }
        }
        ASSERT_TRUE(rows->Finish(&error)) << error;
        const int ex0 = std::max(got.imageX, got.areaX), ey0 = std::max(got.imageY, got.areaY);
        const int ex1 = std::min(got.imageX + got.imageWidth, got.areaX + got.areaWidth) - 1;
        const int ey1 = std::min(got.imageY + got.imageHeight, got.areaY + got.areaHeight) - 1;
        EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({ex0, ey0, ex1, ey1})) << "page " << i + 1;
        EXPECT_EQ(grey, 0) << "page " << i + 1;
        // The white square: a twenty-fifth of the page, where it is seen.
        EXPECT_GT(white, 0) << "page " << i + 1;
      }
      EXPECT_EQ(doc->NextPage(&error), nullptr);
      EXPECT_EQ(error, "");
    }
  }
  ExpectNoChildren();
}

// A page turned by its /Rotate and one whose media box does not start at
// the origin are rendered as Ghostscript shows them, into their place: the
// turned page's size is its box turned, the offset box shows its part of
// the content, and the ink fills each image to its edges.
TEST(Placed, TurnedAndOffsetMediaBoxes) {
  TempDir dir;
  std::string pdf = WritePdf(3, [](int) { return 144; }, "0 g 0 0 144 72 re f 1 g 20 30 20 20 re f");
  // An incremental update gives pages 2 and 3 (objects 5 and 6) new
  // dictionaries: turned, and offset.
  const size_t xrefAt = pdf.rfind("startxref");
  const std::string previous = pdf.substr(xrefAt + 10, pdf.find('\n', xrefAt + 10) - xrefAt - 10);
  const size_t at5 = pdf.size();
  pdf += "5 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 90 /MediaBox [0 0 144 72] /Contents 3 0 R >>\nendobj\n";
  const size_t at6 = pdf.size();
  pdf += "6 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [9 9 135 63] /Contents 3 0 R >>\nendobj\n";
  const size_t xref = pdf.size();
  char entries[64];
  std::snprintf(entries, sizeof entries, "%010zu 00000 n \n%010zu 00000 n \n", at5, at6);
  pdf += std::string("xref\n5 2\n") + entries + "trailer\n<< /Size 7 /Root 1 0 R /Prev " + previous +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  WriteFile(dir / "turned.pdf", pdf);
  const rn::PageRequest request = placed::PaperRequest("A6");
  std::string error;
  auto doc = rn::OpenDocument(dir / "turned.pdf", {}, placed::Placing(request, 2), &error);
  ASSERT_NE(doc, nullptr) << error;
  const std::vector<std::pair<int, int>> sizes = {{144, 72}, {72, 144}, {126, 54}};
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto page = doc->NextPage(&error);
    ASSERT_NE(page, nullptr) << error;
    ASSERT_NE(page->Placed(), nullptr);
    const rn::PageLayout& got = *page->Placed();
    rn::PageLayout want;
    ASSERT_TRUE(rn::LayoutPage(request, placed::Pixels(sizes[i].first), placed::Pixels(sizes[i].second), 600, 600,
                               &want, &error));
    EXPECT_EQ(std::vector<int>({got.imageX, got.imageY, got.imageWidth, got.imageHeight, got.rotate}),
              std::vector<int>({want.imageX, want.imageY, want.imageWidth, want.imageHeight, want.rotate}))
        << "page " << i + 1;
    // Black to the raster's edges: its first and last rows and columns.
    std::vector<uint8_t> rows(static_cast<size_t>(page->Width()) * 3 * static_cast<size_t>(page->Height()));
    ASSERT_TRUE(page->ReadRows(page->Height(), rows.data(), &error)) << error;
    const size_t w = static_cast<size_t>(page->Width()), h = static_cast<size_t>(page->Height());
    for (size_t at : {size_t{0}, w - 1, (h - 1) * w, h * w - 1}) EXPECT_EQ(rows[at * 3], 0) << "page " << i + 1;
    // The white square's centre (30, 40 in the content's points) relative
    // to the box's top left corner.
    if (i != 1) {
      const double left = i == 2 ? 9 : 0, top = i == 2 ? 63 : 72;
      const size_t x = static_cast<size_t>((30 - left) * static_cast<double>(w) / sizes[i].first);
      const size_t y = static_cast<size_t>((top - 40) * static_cast<double>(h) / sizes[i].second);
      EXPECT_EQ(rows[(y * w + x) * 3], 255) << "page " << i + 1;
      EXPECT_EQ(rows[(y * w + x + w / 5) * 3], 0) << "page " << i + 1;
    }
  }
  EXPECT_EQ(doc->NextPage(&error), nullptr);
  EXPECT_EQ(error, "");
}

// Pure black text rasterised once, at its final size: every pixel black
// or white, so that it prints as the black ink alone at full level with
// no colour ink anywhere.
TEST(Placed, PureBlackTextIsBlackInkAloneAtFullLevel) {
  TempDir dir;
  const std::string cmd =
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o '" + (dir / "text.pdf") +
      "' -c '/Times-Roman findfont 11 scalefont setfont 0 setgray 760 -40 60 { 50 exch moveto "
      "(Sphinx of black quartz, judge my vow; 0123456789.) show } for showpage' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const placed::Rendered r = placed::RenderDocument(dir / "text.pdf", placed::Placing(placed::PaperRequest("A4"), 1));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.pages, 1);
  const rn::ModeInfo mode = placed::DefaultMode();
  const auto parsed = inkband_reader::ParseStream(r.stream);
  ASSERT_TRUE(parsed.ok());
  const auto rebuilt = inkband_reader::Reconstruct(mode.layout, parsed.events);
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_EQ(rebuilt.pages.size(), 1u);
  int64_t black = 0, partial = 0, colour = 0;
  for (int p = 0; p < mode.outputPlaneCount; ++p) {
    const int bits = mode.output[p].bitsPerPixel, top = mode.output[p].levels - 1;
    const bool isBlack = std::string(mode.output[p].name) == "K";
    for (const auto& line : rebuilt.pages[0].planes[static_cast<size_t>(p)]) {
      for (size_t i = 0; i < line.size() * 8 / static_cast<size_t>(bits); ++i) {
        const int v = (line[i * bits / 8] >> (8 - bits - static_cast<int>(i * bits % 8))) & ((1 << bits) - 1);
        if (v == 0) continue;
        if (!isBlack) {
          ++colour;
        } else if (v == top) {
          ++black;
        } else {
          ++partial;
        }
      }
    }
  }
  std::printf("  black ink at full level: %lld pixels, below it %lld, colour ink %lld\n",
              static_cast<long long>(black), static_cast<long long>(partial), static_cast<long long>(colour));
  EXPECT_GT(black, 100000);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(colour, 0);
}

// --- Several Ghostscript processes -----------------------------------------

// Pages dealt out to several processes come back in order, the same
// stream as one process's: pages of two sizes (two segments), colour and
// text.
TEST(Processes, TheStreamIsTheSameForAnyNumberOfProcesses) {
  TempDir dir;
  std::string ps = "/Helvetica findfont 40 scalefont setfont ";
  for (int i = 1; i <= 9; ++i) {
    const int w = i <= 6 ? 300 : 200;
    ps += "<< /PageSize [" + std::to_string(w) + " 400] >> setpagedevice " + std::to_string(i % 3) + " 3 div 0.5 " +
          std::to_string(i % 2) + " setrgbcolor 20 20 " + std::to_string(20 * i) + " 100 rectfill 0 setgray 30 300 moveto (" +
          std::to_string(i) + ") show showpage ";
  }
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o '" + (dir / "nine.pdf") + "' -c '" + ps +
                          "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const rn::PageRequest request = placed::PaperRequest("60x80mm");
  const placed::Rendered one = placed::RenderDocument(dir / "nine.pdf", placed::Placing(request, 1));
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.pages, 9);
  for (int processes : {2, 8}) {
    const placed::Rendered many = placed::RenderDocument(dir / "nine.pdf", placed::Placing(request, processes));
    ASSERT_EQ(many.error, "") << processes;
    EXPECT_EQ(many.pages, 9) << processes;
    EXPECT_TRUE(many.stream == one.stream) << processes << " processes: the stream differs";
  }
  // Page ranges too: pages 3 to 8 of the nine, across both sizes.
  rn::InputLimits range;
  range.firstPage = 3;
  range.lastPage = 8;
  const placed::Rendered part1 = placed::RenderDocument(dir / "nine.pdf", placed::Placing(request, 1), range);
  const placed::Rendered part4 = placed::RenderDocument(dir / "nine.pdf", placed::Placing(request, 4), range);
  ASSERT_EQ(part1.error, "");
  EXPECT_EQ(part1.pages, 6);
  EXPECT_TRUE(part4.stream == part1.stream);
  ExpectNoChildren();
}

// One process failing on its page fails the document there, in
// Ghostscript's words, after the pages before it; the other processes end
// with it.
TEST(Processes, AProcessFailingMidDocumentFailsItAndLeavesNoProcess) {
  TempDir dir;
  std::string pdf = WritePdf(5, [](int) { return 72; });
  const std::string page2 = "5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 3 0 R";
  ASSERT_NE(pdf.find(page2), std::string::npos);
  pdf.replace(pdf.find(page2), page2.size(),
              "5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 9 0 R");
  const size_t xrefAt = pdf.rfind("startxref");
  const std::string previous = pdf.substr(xrefAt + 10, pdf.find('\n', xrefAt + 10) - xrefAt - 10);
  const size_t at = pdf.size();
  pdf += "9 0 obj\n<< /Length 20 /Filter /FlateDecode >>\nstream\nthis is not zlib!!!\nendstream\nendobj\n";
  const size_t xref = pdf.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
  pdf += std::string("xref\n9 1\n") + entry + "trailer\n<< /Size 10 /Root 1 0 R /Prev " + previous +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  WriteFile(dir / "mid.pdf", pdf);
  const rn::PageRequest request = placed::PaperRequest("A6");
  for (int processes : {1, 2, 8}) {
    std::string error;
    auto doc = rn::OpenDocument(dir / "mid.pdf", {}, placed::Placing(request, processes), &error);
    ASSERT_NE(doc, nullptr) << error;
    auto first = doc->NextPage(&error);
    ASSERT_NE(first, nullptr) << error;
    std::vector<uint8_t> rows(static_cast<size_t>(first->Width()) * 3);
    for (int y = 0; y < first->Height(); ++y) ASSERT_TRUE(first->ReadRows(1, rows.data(), &error)) << error;
    EXPECT_EQ(doc->NextPage(&error), nullptr);
    EXPECT_NE(error.find("mid.pdf: can't render the PDF file: Ghostscript stopped with /ioerror"), std::string::npos)
        << processes << ": " << error;
    EXPECT_EQ(doc->NextPage(&error), nullptr);
    doc.reset();
    ExpectNoChildren();
  }
}
