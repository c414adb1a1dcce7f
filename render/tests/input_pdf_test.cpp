// PDF through Ghostscript: every page rendered at 600 dpi and read in
// order, an encrypted or broken file refused in Ghostscript's words with
// the file's name, and Ghostscript always waited for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "input_test_support.h"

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
