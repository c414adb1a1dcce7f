// Job settings and page setup through the public C API only: which settings
// OutputInitTwo accepts, what its refusals leave behind, and the statuses of
// OutputInitPart for full and form-feed pages. Runs natively and against the
// DLLs under Wine.
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

using namespace inkband_test;

namespace {

StatusWord InitTwo(Job& job, const Settings& s, int32_t size = INKBAND_SETTINGS_SIZE) {
  const JobSettings settings = MakeSettings(s);
  return OutputInitTwo(job.handle(), &settings, size);
}

StatusWord InitPart(Job& job, const Settings& s) {
  const JobSettings settings = MakeSettings(s);
  return OutputInitPart(job.handle(), &settings);
}

Settings Make(int16_t media, int16_t gradation, int16_t inkSet = 1, int16_t colorMode = 0) {
  Settings s;
  s.mediaCode = media;
  s.gradationCode = gradation;
  s.inkSetCode = inkSet;
  s.colorMode = colorMode;
  return s;
}

Settings With(Settings s, int16_t Settings::*field, int16_t value) {
  s.*field = value;
  return s;
}

// Black alone, mono: accepted on media 0, 7, 8, 70, 71 and 72 only.
Settings Mono(int16_t media) { return Make(media, 10, 2, 2); }

// The three colour planes with four levels (media codes other than 0, 7, 8,
// 70, 71 and 72).
Settings FourLevels(int16_t media, int16_t gradation, int16_t lineWidth) {
  Settings s = Make(media, gradation);
  s.lineWidth = lineWidth;
  return s;
}

struct InitTwoCase {
  const char* name;
  Settings settings;
  int32_t size;
  StatusWord status;
};

TEST(InitTwo, SettingsAndSizes) {
  const Settings base;
  const InitTwoCase cases[] = {
      {"every index 0", base, 534, StatusOk},
      {"size 534 + 65536: low 16 bits compared", base, 534 + 65536, StatusOk},
      {"size 534 - 65536: low 16 bits compared", base, 534 - 65536, StatusOk},
      {"size 533", base, 533, StatusRefused},
      {"size 535", base, 535, StatusRefused},
      {"size 0", base, 0, StatusRefused},
      {"size -534", base, -534, StatusRefused},
      {"formFeedFlag 2", With(base, &Settings::formFeedFlag, 2), 534, StatusOk},
      {"formFeedFlag -1", With(base, &Settings::formFeedFlag, -1), 534, StatusOk},
      {"negative lineWidth is the page's matter", With(base, &Settings::lineWidth, -1), 534, StatusOk},
      // Gradation 0: media 50 only, variant 0, colour or four inks, mode 0/1.
      {"gradation 0, media 50", Make(50, 0), 534, StatusOk},
      {"gradation 0, media 50, four inks, colour mode 1", Make(50, 0, 4, 1), 534, StatusOk},
      {"gradation 0, media 50, colour planes only", With(Make(50, 0), &Settings::colorPlanesOnly, 1), 534,
       StatusOk},
      {"gradation 0, media 50, variant 1", With(Make(50, 0), &Settings::mediaVariant, 1), 534, StatusRefused},
      {"gradation 0, media 50, mono", Make(50, 0, 2, 2), 534, StatusRefused},
      {"gradation 0, media 0", Make(0, 0), 534, StatusRefused},
      {"gradation 0, media 7", Make(7, 0), 534, StatusRefused},
      {"gradation 0, media 54", Make(54, 0), 534, StatusRefused},
      {"gradation 0, media 160", Make(160, 0), 534, StatusRefused},
      // Gradation 15: media 0 only.
      {"gradation 15, media 0", Make(0, 15), 534, StatusOk},
      {"gradation 15, media 0, variant 2", With(Make(0, 15), &Settings::mediaVariant, 2), 534, StatusOk},
      {"gradation 15, media 7", Make(7, 15), 534, StatusRefused},
      {"gradation 15, media 50", Make(50, 15), 534, StatusRefused},
      {"gradation 15, media 16", Make(16, 15), 534, StatusRefused},
      // Gradation 10 on media 51 and 160 has no print mode, 5 has.
      {"gradation 10, media 51", Make(51, 10), 534, StatusRefused},
      {"gradation 5, media 51", Make(51, 5), 534, StatusOk},
      {"gradation 10, media 160", Make(160, 10), 534, StatusRefused},
      {"gradation 10, media 68", Make(68, 10), 534, StatusOk},
      // Variants 1 and 2 only on media 0.
      {"variant 1, media 7", With(Make(7, 10), &Settings::mediaVariant, 1), 534, StatusRefused},
      {"variant 2, media 0, gradation 5", With(Make(0, 5), &Settings::mediaVariant, 2), 534, StatusOk},
      // Black alone: ink set 2 needs colour mode 2, and the reverse.
      {"ink set 2, colour mode 0", Make(0, 10, 2, 0), 534, StatusRefused},
      {"ink set 2, colour mode 1", Make(0, 10, 2, 1), 534, StatusRefused},
      {"ink set 1, colour mode 2", Make(0, 10, 1, 2), 534, StatusRefused},
      {"ink set 4, colour mode 2", Make(0, 10, 4, 2), 534, StatusRefused},
      {"mono on media 0", Mono(0), 534, StatusOk},
      {"mono on media 7", Mono(7), 534, StatusOk},
      {"mono on media 8", Mono(8), 534, StatusOk},
      {"mono on media 70", Mono(70), 534, StatusOk},
      {"mono on media 71", Mono(71), 534, StatusOk},
      {"mono on media 72", Mono(72), 534, StatusOk},
      {"mono on media 54", Mono(54), 534, StatusRefused},
      {"mono, colour planes only", With(Mono(0), &Settings::colorPlanesOnly, 1), 534, StatusRefused},
      // Values without index.
      {"gradation 20", Make(0, 20), 534, StatusRefused},
      {"media 1", Make(1, 10), 534, StatusRefused},
      {"ink set 0", Make(0, 10, 0, 0), 534, StatusRefused},
      {"ink set 3", Make(0, 10, 3, 0), 534, StatusRefused},
      {"colour mode 3", Make(0, 10, 1, 3), 534, StatusRefused},
      {"colour planes 2", With(base, &Settings::colorPlanesOnly, 2), 534, StatusRefused},
      {"variant 3", With(base, &Settings::mediaVariant, 3), 534, StatusRefused},
      {"media -1", Make(-1, 15), 534, StatusRefused},
      {"media -32768", Make(-32768, 15), 534, StatusRefused},
      {"colour mode -1", Make(0, 15, 1, -1), 534, StatusRefused},
      {"gradation -15", Make(0, -15), 534, StatusRefused},
      {"ink set -1", Make(0, 15, -1, 0), 534, StatusRefused},
      {"ink set -4", Make(0, 15, -4, 0), 534, StatusRefused},
      {"colour planes -1", With(base, &Settings::colorPlanesOnly, -1), 534, StatusRefused},
      {"variant -1", With(base, &Settings::mediaVariant, -1), 534, StatusRefused},
  };
  for (const InitTwoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    EXPECT_EQ(InitTwo(job, c.settings, c.size), c.status);
    if (c.status != StatusOk) {
      // Refused with formFeedFlag 0: the context is still fresh, so a
      // corrected call is accepted.
      EXPECT_EQ(InitTwo(job, base), StatusOk);
    }
    EXPECT_EQ(InitTwo(job, base), StatusLifecycleError);
  }
}

TEST(InitTwo, Media8WithColourPlanesOnlyHasNoPrintMode) {
  const int16_t gradations[] = {0, 5, 10, 15};
  const int16_t inkSets[] = {1, 2, 4};
  const int16_t smallCodes[] = {0, 1, 2};
  for (int16_t gradation : gradations)
    for (int16_t inkSet : inkSets)
      for (int16_t colorMode : smallCodes)
        for (int16_t variant : smallCodes) {
          SCOPED_TRACE(testing::Message() << "gradation " << gradation << " ink set " << inkSet
                                          << " colour mode " << colorMode << " variant " << variant);
          Settings s = Make(8, gradation, inkSet, colorMode);
          s.mediaVariant = variant;
          s.colorPlanesOnly = 1;
          Job job;
          EXPECT_EQ(InitTwo(job, s), StatusRefused);
          // With colour planes 0, gradations 10 and 5 do have print modes.
          s.colorPlanesOnly = 0;
          if (variant == 0 && (gradation == 10 || gradation == 5) && (inkSet == 2) == (colorMode == 2)) {
            EXPECT_EQ(InitTwo(job, s), StatusOk);
          }
        }
}

TEST(InitTwo, RefusalInFormFeedModeEndsTheJobsSetup) {
  // With formFeedFlag 1 the lifecycle has switched tables before the
  // refusal: every later OutputInitTwo is a lifecycle error, and no page
  // can be set up.
  Settings noMode = Make(0, 20);
  noMode.formFeedFlag = 1;
  Settings feed;
  feed.formFeedFlag = 1;
  const struct {
    const char* name;
    Settings settings;
    int32_t size;
  } cases[] = {{"wrong size", feed, 533}, {"no print mode", noMode, 534}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    ASSERT_EQ(InitTwo(job, c.settings, c.size), StatusRefused);
    EXPECT_EQ(InitTwo(job, feed), StatusLifecycleError);
    EXPECT_EQ(InitTwo(job, Settings{}), StatusLifecycleError);
    EXPECT_EQ(InitPart(job, feed), StatusNotAllowed);
  }
}

TEST(InitTwo, OnlyFormFeedFlag1SelectsFormFeedMode) {
  const int16_t flags[] = {0, 1, 2, -1, 257};
  for (int16_t flag : flags) {
    SCOPED_TRACE(flag);
    Job job;
    Settings s;
    s.formFeedFlag = flag;
    ASSERT_EQ(InitTwo(job, s), StatusOk);
    ASSERT_EQ(InitPart(job, s), StatusOk);
    OutputList* list = nullptr;
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 8), flag == 1 ? StatusOk : StatusLifecycleError);
  }
}

// One step of a job and the status it must return.
enum class Step { InitTwo, InitPart, FormFeed, Flush, Complete };

struct Expect {
  Step step;
  StatusWord status;
};

void RunSteps(const std::vector<Expect>& steps, const Settings& s, const Settings& page) {
  Job job;
  OutputList* list = nullptr;
  int n = 0;
  for (const Expect& e : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++);
    StatusWord got = 0;
    switch (e.step) {
      case Step::InitTwo: got = InitTwo(job, s); break;
      case Step::InitPart: got = InitPart(job, page); break;
      case Step::FormFeed: got = OutputFormFeedThree(job.handle(), &list, 16); break;
      case Step::Flush: got = OutputFlushThree(job.handle(), &list); break;
      case Step::Complete: got = OutputCompleteThree(job.handle(), 0); break;
    }
    EXPECT_EQ(got, e.status);
  }
}

TEST(InitPart, StatusSequences) {
  const Settings normal = LayoutSettings(1, 640);
  const Settings feed = LayoutSettings(1, 640, true);
  const Settings noMode = Make(0, 20);
  const StatusWord ok = StatusOk, no = StatusNotAllowed, refused = StatusRefused;
  {
    SCOPED_TRACE("normal job, three pages");
    RunSteps({{Step::InitPart, no}, {Step::InitTwo, ok}, {Step::InitPart, ok}, {Step::InitPart, no},
              {Step::Flush, ok}, {Step::InitPart, no}, {Step::Complete, ok}, {Step::InitPart, ok},
              {Step::Flush, ok}, {Step::Complete, ok}, {Step::InitPart, ok}},
             normal, normal);
  }
  {
    SCOPED_TRACE("form-feed job ended before any page");
    RunSteps({{Step::InitTwo, ok}, {Step::Flush, ok}, {Step::Complete, ok}, {Step::InitPart, no}}, feed, feed);
  }
  {
    SCOPED_TRACE("form-feed job: pages end with a form feed, the job with a flush");
    RunSteps({{Step::InitTwo, ok}, {Step::InitPart, ok}, {Step::Flush, no}, {Step::InitPart, no},
              {Step::FormFeed, ok}, {Step::InitPart, no}, {Step::Complete, ok}, {Step::InitPart, ok},
              {Step::FormFeed, ok}, {Step::Complete, ok}, {Step::Flush, ok}, {Step::Complete, ok},
              {Step::InitPart, no}},
             feed, feed);
  }
  {
    SCOPED_TRACE("refused pages leave the lifecycle where it was");
    RunSteps({{Step::InitTwo, ok}, {Step::InitPart, refused}, {Step::InitPart, refused}, {Step::Flush, no}},
             normal, noMode);
  }
}

TEST(InitPart, NullArgumentsAndRefusedPagesChangeNothing) {
  Job job;
  const Settings s = LayoutSettings(3, 640);
  ASSERT_EQ(InitTwo(job, s), StatusOk);
  EXPECT_EQ(OutputInitPart(job.handle(), nullptr), StatusRefused);
  const JobSettings settings = MakeSettings(s);
  EXPECT_EQ(OutputInitPart(nullptr, &settings), StatusRefused);
  OutputContext* none = nullptr;
  EXPECT_EQ(OutputInitPart(&none, &settings), StatusRefused);
  for (const Settings& bad : {Make(0, 20), LayoutSettings(3, -1), LayoutSettings(3, -32768), Mono(54)}) {
    EXPECT_EQ(InitPart(job, bad), StatusRefused);
    // Still between pages: no flush, no second job setup.
    OutputList* list = nullptr;
    EXPECT_EQ(OutputFlushThree(job.handle(), &list), StatusNotAllowed);
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_EQ(InitPart(job, s), StatusOk);
  EXPECT_EQ(InitPart(job, s), StatusNotAllowed);
}

TEST(InitPart, WidestPagesByDepth) {
  // A band of 8 line records must keep its 16-bit block length: the
  // widest lines the public header names for each depth are accepted, one
  // pixel more is refused (2-bit planes up to 32244 pixels, 4-bit planes up
  // to 16122, 1-bit planes any width the field holds).
  static_assert(INKBAND_MAX_LINE_WIDTH_1BIT == 32767 && INKBAND_MAX_LINE_WIDTH_2BIT == 32244 &&
                INKBAND_MAX_LINE_WIDTH_4BIT == 16122);
  Settings mixed = Make(0, 10);  // 3/2 3/2 2/1
  const struct {
    const char* name;
    Settings settings;
    int16_t lineWidth;
    StatusWord status;
  } cases[] = {
      {"three 1-bit planes", LayoutSettings(1), INKBAND_MAX_LINE_WIDTH_1BIT, StatusOk},
      {"four 1-bit planes", Make(0, 15, 4, 0), INKBAND_MAX_LINE_WIDTH_1BIT, StatusOk},
      {"black 1-bit", Make(0, 15, 2, 2), INKBAND_MAX_LINE_WIDTH_1BIT, StatusOk},
      {"four 2-bit planes", LayoutSettings(3), INKBAND_MAX_LINE_WIDTH_2BIT, StatusOk},
      {"four 2-bit planes", LayoutSettings(3), INKBAND_MAX_LINE_WIDTH_2BIT + 1, StatusRefused},
      {"black 2-bit", LayoutSettings(2), INKBAND_MAX_LINE_WIDTH_2BIT, StatusOk},
      {"black 2-bit", LayoutSettings(2), INKBAND_MAX_LINE_WIDTH_2BIT + 1, StatusRefused},
      {"2-bit and 1-bit planes", mixed, INKBAND_MAX_LINE_WIDTH_2BIT, StatusOk},
      {"2-bit and 1-bit planes", mixed, INKBAND_MAX_LINE_WIDTH_2BIT + 1, StatusRefused},
      {"four levels in 2 bits", FourLevels(63, 5, 0), INKBAND_MAX_LINE_WIDTH_2BIT, StatusOk},
      {"four levels in 2 bits", FourLevels(63, 5, 0), 32767, StatusRefused},
      {"six planes of 4 bits", LayoutSettings(4), INKBAND_MAX_LINE_WIDTH_4BIT, StatusOk},
      {"six planes of 4 bits", LayoutSettings(4), INKBAND_MAX_LINE_WIDTH_4BIT + 1, StatusRefused},
      {"six planes of 4 bits", LayoutSettings(4), 32767, StatusRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.lineWidth);
    Job job;
    Settings s = c.settings;
    s.lineWidth = c.lineWidth;
    ASSERT_EQ(InitTwo(job, s), StatusOk);
    EXPECT_EQ(InitPart(job, s), c.status);
    if (c.status != StatusOk) {
      // Nothing changed: a narrower page of the same mode is set up.
      s.lineWidth = 640;
      EXPECT_EQ(InitPart(job, s), StatusOk);
    }
  }
}

// A form-feed job with its first page set up and ended by a form feed.
void StartFormFeedJob(Job& job, const Settings& first) {
  ASSERT_EQ(InitTwo(job, first), StatusOk);
  ASSERT_EQ(InitPart(job, first), StatusOk);
  OutputList* list = nullptr;
  ASSERT_EQ(OutputFormFeedThree(job.handle(), &list, 8), StatusOk);
  ASSERT_EQ(OutputCompleteThree(job.handle(), 0), StatusOk);
}

TEST(InitPart, LaterFormFeedPagesKeepTheFirstPagesPrintMode) {
  // First page: three colour planes, four levels in 2 bits (mode 4), 640
  // pixels. Later pages keep its buffers: the same planes and depths and no
  // wider line; only the mode number may differ.
  Settings first = FourLevels(54, 5, 640);
  first.formFeedFlag = 1;
  const struct {
    const char* name;
    Settings page;
    StatusWord status;
  } cases[] = {
      {"the same settings", first, StatusOk},
      {"mode 5 instead of 4", With(first, &Settings::gradationCode, 10), StatusOk},
      {"another media, same entry", With(first, &Settings::mediaCode, 63), StatusOk},
      {"four inks in colour mode 1, same entry", With(With(first, &Settings::inkSetCode, 4),
                                                      &Settings::colorMode, 1), StatusOk},
      {"formFeedFlag 0 ignored", With(first, &Settings::formFeedFlag, 0), StatusOk},
      {"narrower", With(first, &Settings::lineWidth, 639), StatusOk},
      {"width 0", With(first, &Settings::lineWidth, 0), StatusOk},
      {"wider by one", With(first, &Settings::lineWidth, 641), StatusRefused},
      {"negative width", With(first, &Settings::lineWidth, -1), StatusRefused},
      {"other depths (3/2 3/2 2/1)", With(With(first, &Settings::mediaCode, 7), &Settings::gradationCode, 10),
       StatusRefused},
      {"black alone", With(Mono(7), &Settings::lineWidth, 64), StatusRefused},
      {"six planes", With(Make(50, 0), &Settings::lineWidth, 64), StatusRefused},
      {"no print mode", With(first, &Settings::gradationCode, 15), StatusRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    StartFormFeedJob(job, first);
    EXPECT_EQ(InitPart(job, c.page), c.status);
    if (c.status != StatusOk) {
      // Still between pages; the first page's settings are accepted.
      OutputList* list = nullptr;
      EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 8), StatusNotAllowed);
      EXPECT_EQ(InitPart(job, first), StatusOk);
    }
  }
}

TEST(InitPart, FormFeedModeIsTheJobsNotThePages) {
  // Normal job, pages that say formFeedFlag 1: every page is a full setup,
  // so the second page may change print mode, and no form feed is allowed.
  {
    SCOPED_TRACE("normal job");
    Job job;
    ASSERT_EQ(InitTwo(job, LayoutSettings(1, 640)), StatusOk);
    ASSERT_EQ(InitPart(job, LayoutSettings(1, 640, true)), StatusOk);
    OutputList* list = nullptr;
    EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 8), StatusLifecycleError);
    ASSERT_EQ(OutputFlushThree(job.handle(), &list), StatusOk);
    ASSERT_EQ(OutputCompleteThree(job.handle(), 0), StatusOk);
    EXPECT_EQ(InitPart(job, LayoutSettings(4, 1280, true)), StatusOk);
  }
  // Form-feed job, first page with formFeedFlag 0: form feeds still work,
  // and the next page is a later form-feed page bound to the first's mode.
  {
    SCOPED_TRACE("form-feed job");
    Job job;
    ASSERT_EQ(InitTwo(job, LayoutSettings(1, 640, true)), StatusOk);
    ASSERT_EQ(InitPart(job, LayoutSettings(1, 640, false)), StatusOk);
    OutputList* list = nullptr;
    ASSERT_EQ(OutputFormFeedThree(job.handle(), &list, 8), StatusOk);
    ASSERT_EQ(OutputCompleteThree(job.handle(), 0), StatusOk);
    EXPECT_EQ(InitPart(job, LayoutSettings(4, 640, false)), StatusRefused);
    EXPECT_EQ(InitPart(job, LayoutSettings(1, 640, false)), StatusOk);
  }
}

}  // namespace
