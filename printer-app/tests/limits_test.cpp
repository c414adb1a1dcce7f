// The printer application's limits and untrusted values: the server
// options that set the limits, the text that reaches job-state-message and
// the log, and the media sizes range-checked before arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "job_options.h"

namespace inkband::app {
namespace {

// Runs each set of options through ParseJobLimits by way of a lookup callback. A refusal has to
// name the option and quote its value, with control bytes shown as '?', so "12\n34" comes back as
// '12?34'.
TEST(JobLimits, ServerOptionsSetTheLimitsOrNameWhatIsWrong) {
  struct Case {
    std::map<std::string, std::string> options;
    bool ok;
    const char* error;  // a part of the refusal
  };
  // Size suffixes work in either case ("512M", "1g"). 3000000000 is above the largest int,
  // 2147483647, and 99999999999G is more bytes than 64 bits hold; both must be refused, not
  // wrapped.
  const Case cases[] = {
      {{}, true, ""},
      {{{"max-pages", "5"}, {"max-job-spool", "512M"}, {"gs-memory", "1g"}, {"max-spool", "100K"},
        {"gs-cpu-seconds", "0"}},
       true, ""},
      {{{"max-pages", "10K"}}, false, "bad max-pages '10K': a whole number (0: no limit)"},
      {{{"max-spool", "-1"}}, false, "bad max-spool '-1': a size in bytes, with K, M or G"},
      {{{"max-job-spool", "99999999999G"}}, false, "bad max-job-spool"},
      {{{"gs-stall-seconds", "3000000000"}}, false, "bad gs-stall-seconds"},
      {{{"max-pixels", ""}}, false, "bad max-pixels ''"},
      {{{"max-impressions", "12\n34"}}, false, "bad max-impressions '12?34'"},
  };
  for (const Case& c : cases) {
    JobLimits limits;
    std::string error;
    const bool ok = ParseJobLimits(
        [&](const char* name) -> const char* {
          // Null says that the option was not given. An empty string is a given value and is
          // refused, as the max-pixels case shows.
          auto it = c.options.find(name);
          return it == c.options.end() ? nullptr : it->second.c_str();
        },
        &limits, &error);
    SCOPED_TRACE(error);
    EXPECT_EQ(ok, c.ok);
    // Accepted cases have an empty text here, which is found in any string, so this line tests
    // refusals only.
    EXPECT_NE(error.find(c.error), std::string::npos);
    // Just one accepted case has options, so its values can be written out: 100K, for instance, is
    // 100 << 10 = 102400 bytes.
    if (c.ok && !c.options.empty()) {
      EXPECT_EQ(limits.input.maxPages, 5);
      EXPECT_EQ(limits.maxJobBytes, int64_t{512} << 20);
      EXPECT_EQ(limits.input.gsMemoryBytes, int64_t{1} << 30);
      EXPECT_EQ(limits.maxSpoolBytes, 100 << 10);
      EXPECT_EQ(limits.input.gsCpuSeconds, 0);
      // What was not given keeps its default.
      EXPECT_EQ(limits.maxImpressions, JobLimits{}.maxImpressions);
    }
  }
}

TEST(JobLimits, DefaultsSuitAHomeOrOfficePrinterAndHelpListsThem) {
  const JobLimits limits;
  EXPECT_EQ(limits.input.maxPages, 1000);
  EXPECT_EQ(limits.input.optionPrefix, "-o ");
  EXPECT_EQ(limits.maxJobBytes, int64_t{2} << 30);
  const std::string help = JobLimitsUsage();
  for (const char* line : {"max-pages=N", "(default 1000)", "max-job-spool=SIZE", "(default 2G)",
                           "max-spool=SIZE", "max-impressions=N", "max-pixels=N",
                           "max-decode-memory=SIZE", "gs-cpu-seconds=N", "gs-memory=SIZE",
                           "gs-file-size=SIZE", "gs-stall-seconds=N", "(default 60)"})
    EXPECT_NE(help.find(line), std::string::npos) << line << " in\n" << help;
  EXPECT_EQ(ServerLimitNote("max-spool"), "(limit max-spool; raise it with -o max-spool=N)");
}

TEST(CleanText, NoControlByteReachesAMessage) {
  EXPECT_EQ(CleanText("media-type 'x\nSTATE: +media-empty\r\x1b[2J\x7f'"),
            "media-type 'x?STATE: +media-empty??[2J?'");
  EXPECT_EQ(CleanText("caf\xc3\xa9 \xe2\x80\x94 ok"), "caf\xc3\xa9 \xe2\x80\x94 ok");  // UTF-8 kept
  // A cut keeps a character whole.
  EXPECT_EQ(CleanText("ab\xc3\xa9", 3), "ab...");
  // 400 bytes kept by the default limit and three dots.
  EXPECT_EQ(CleanText(std::string(500, 'a')).size(), 403u);

  // A client's media-type and vendor values come back in refusals cleaned.
  JobRequest request;
  // Left raw, the newline would let the client's text start a line of its own reading "PPD: ...".
  request.mediaType = "x\nPPD: *cupsFilter2";
  JobSettings settings;
  std::string error;
  ASSERT_FALSE(ChooseJobSettings(PrinterKinds().front(), request, &settings, &error));
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_NE(error.find("x?PPD"), std::string::npos) << error;
  // A valid media-type now, so that the refusal comes from the gradation and quotes that value
  // instead.
  request.mediaType = "stationery";
  request.gradation = "gradation-\x01\n";
  ASSERT_FALSE(ChooseJobSettings(PrinterKinds().front(), request, &settings, &error));
  EXPECT_NE(error.find("gradation-??"), std::string::npos) << error;
}

// Sizes come in hundredths of a millimetre and are multiplied by 10 to give micrometres. The
// ranges must be checked first, since a large int would overflow in that step.
TEST(MediaToRequest, SizesAndMarginsAreCheckedBeforeArithmetic) {
  struct Case {
    int width, length, top, right, bottom, left;
    const char* error;  // empty: accepted
  };
  // In the last case each margin is in range, but left and right add up to 10500 + 10500 = 21000,
  // the full width.
  const Case cases[] = {
      {21000, 29700, 300, 300, 300, 300, ""},
      {INT_MAX, 29700, 300, 300, 300, 300, "outside 1 mm to 10 m"},  // * 10 would overflow
      {21000, 0, 300, 300, 300, 300, "outside 1 mm to 10 m"},
      {21000, 29700, -5, 300, 300, 300, "outside 0 to 10 m"},
      {21000, 29700, 300, INT_MAX / 5, 300, 300, "outside 0 to 10 m"},
      {21000, 29700, 300, 10500, 300, 10500, "leave nothing to print on"},
  };
  for (const Case& c : cases) {
    render::PageRequest request;
    std::string error;
    const bool ok =
        MediaToRequest(c.width, c.length, c.top, c.right, c.bottom, c.left, &request, &error);
    SCOPED_TRACE(error);
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_NE(error.find(c.error), std::string::npos);
    // 21000 * 10 = 210000 and 300 * 10 = 3000 micrometres.
    if (ok) {
      EXPECT_EQ(request.paper.widthUm, 210000);
      EXPECT_EQ(request.paper.heightUm, 297000);
      EXPECT_EQ(request.margins.left, 3000);
    }
  }
}

}  // namespace
}  // namespace inkband::app
