// Whole pages through the public C API: what each producing call lists, in
// which pieces, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "page_driver.h"
#include "test_support.h"

using namespace inkband_test;

namespace {

using Lines = std::vector<Bytes>;

// Hex pieces of one list, as the test expects them.
std::vector<Bytes> PiecesOf(std::initializer_list<const char*> hex) {
  std::vector<Bytes> out;
  for (const char* h : hex) out.push_back(FromHex(h));
  return out;
}

void ExpectPieces(const std::vector<Bytes>& expected, const std::vector<Bytes>& actual) {
  ASSERT_EQ(expected.size(), actual.size()) << "pieces: " << [&] {
    std::string s;
    for (const Bytes& b : actual) {
      s += '[';
      s += Hex(b);
      s += "] ";
    }
    return s;
  }();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(Hex(expected[i]), Hex(actual[i])) << DescribeDifference(expected[i], actual[i]);
  }
}

const char* const kFirstPiece = "1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08";
const char* const kEmptyBlock = "1B 28 46 00 00";

// Three 1-bit planes of 64 pixels: the worked example of a page.
TEST(Pages, WorkedExampleLayout1) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  ExpectPieces(PiecesOf({kFirstPiece}),
               page.Produce(3, {FromHex("00 00 00 12 34 34 00 00"), {}, {}}));
  EXPECT_EQ(page.lastStatus, StatusOk);
  ExpectPieces(PiecesOf({"1B 28 4C 03 00 43 4D 59",
                         "1B 28 46 0E 00 80 80 80 FE 00 02 12 34 34 80 80 80 80 80", kEmptyBlock,
                         kEmptyBlock, "1B 28 65 02 00 00 01"}),
               page.Produce(20, {{}, FromHex("C0 00 00 00 00 00 00 03"), {}}));
  ExpectPieces(PiecesOf({kEmptyBlock,
                         "1B 28 46 0E 00 80 80 80 80 00 C0 FB 00 00 03 80 80 80 80",
                         kEmptyBlock}),
               page.Flush());
  EXPECT_EQ(page.lastStatus, StatusOk);
}

TEST(Pages, FirstLineBeyondBandZeroSkipsTheBandsBefore) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  ExpectPieces(PiecesOf({kFirstPiece}), page.Produce(20, {FromHex("FF"), {}, {}}));
  // Band 2: rows 0 to 3 blank, then the line, then rows 5 to 7 blank.
  ExpectPieces(PiecesOf({"1B 28 65 02 00 00 02", "1B 28 4C 03 00 43 4D 59",
                         "1B 28 46 0A 00 80 80 80 80 00 FF 80 80 80 80", kEmptyBlock, kEmptyBlock}),
               page.Flush());
}

TEST(Pages, SkippedRowsInsideABandBecomeBlankRecords) {
  PageDriver page(LayoutSettings(2, 16));
  ASSERT_EQ(page.Start(), StatusOk);
  page.Produce(2, {FromHex("40")});
  EXPECT_TRUE(page.Produce(6, {FromHex("80")}).empty());
  ExpectPieces(PiecesOf({"1B 28 4C 01 00 4B",
                         "1B 28 46 0C 00 80 80 00 40 80 80 80 80 00 80 80 80"}),
               page.Flush());
}

// Layout 2 is black alone: its selection goes out once per page setup.
TEST(Pages, BlackOnlyLayoutSendsItsSelectionOnce) {
  PageDriver page(LayoutSettings(2, 16));
  ASSERT_EQ(page.Start(), StatusOk);
  page.Produce(0, {FromHex("40")});
  ExpectPieces(PiecesOf({"1B 28 4C 01 00 4B", "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}),
               page.Produce(8, {FromHex("40")}));
  ExpectPieces(PiecesOf({"1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}), page.Produce(16, {FromHex("40")}));
  ExpectPieces(PiecesOf({"1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}), page.Flush());
  // The next page starts with a full page setup: the selection is sent again.
  ASSERT_EQ(page.Start(), StatusOk);
  ExpectPieces(PiecesOf({kFirstPiece}), page.Produce(0, {FromHex("40")}));
  ExpectPieces(PiecesOf({"1B 28 4C 01 00 4B", "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}),
               page.Flush());
}

// CMYK: black alone selects "K" and sends one block; ink in a colour plane
// selects all four, the blank ones as empty blocks.
TEST(Pages, FourPlaneLayoutSwitchesBetweenBlackAndAllPlanes) {
  PageDriver page(LayoutSettings(3, 16));
  ASSERT_EQ(page.Start(), StatusOk);
  const Bytes ink = FromHex("40");
  page.Produce(0, {{}, {}, {}, ink});
  ExpectPieces(PiecesOf({"1B 28 4C 01 00 4B", "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}),
               page.Produce(8, {ink, {}, {}, {}}));
  ExpectPieces(PiecesOf({"1B 28 4C 04 00 43 4D 59 4B",
                         "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80", kEmptyBlock, kEmptyBlock,
                         kEmptyBlock}),
               page.Produce(16, {{}, {}, {}, ink}));
  ExpectPieces(PiecesOf({"1B 28 4C 01 00 4B", "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}),
               page.Flush());
}

// A finished band without ink, then a gap of three bands: the gap's skip goes
// out at once, the blank band's skip before the next inked band.
TEST(Pages, BlankBandThenGapSendsBothSkips) {
  PageDriver page(LayoutSettings(2, 16));
  ASSERT_EQ(page.Start(), StatusOk);
  page.Produce(0, {FromHex("00")});
  ExpectPieces(PiecesOf({"1B 28 65 02 00 00 03"}), page.Produce(32, {FromHex("40")}));
  ExpectPieces(PiecesOf({"1B 28 65 02 00 00 01", "1B 28 4C 01 00 4B",
                         "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}),
               page.Flush());
}

TEST(Pages, FortyThousandBlankBandsSplitIntoTwoSkips) {
  PageDriver page(LayoutSettings(2, 16));
  ASSERT_EQ(page.Start(), StatusOk);
  ExpectPieces(PiecesOf({kFirstPiece}), page.Produce(40000 * 8, {FromHex("40")}));
  ExpectPieces(PiecesOf({"1B 28 65 02 00 7F FF", "1B 28 65 02 00 1C 41", "1B 28 4C 01 00 4B",
                         "1B 28 46 0A 00 00 40 80 80 80 80 80 80 80 80"}),
               page.Flush());
}

TEST(Pages, FlushWithoutLinesSendsOnlyThePageHeader) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  ExpectPieces(PiecesOf({"1B 28 49 01 00 01 1B 28 4A 01 00 08"}), page.Flush());
  // The next page is set up anew and starts with its 18-byte piece.
  ASSERT_EQ(page.Start(), StatusOk);
  ExpectPieces(PiecesOf({kFirstPiece}), page.Produce(0, {FromHex("80"), {}, {}}));
}

TEST(Pages, FlushOfABlankLastBandListsNothing) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  page.Produce(0, {FromHex("00"), {}, {}});
  EXPECT_TRUE(page.Flush().empty());
  EXPECT_EQ(page.lastStatus, StatusOk);
  EXPECT_EQ(page.list->count, 0);
}

TEST(Pages, RefusedFirstLineKeepsTheFirstPiece) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  // A negative line number, then a plane line reaching past the page width.
  EXPECT_TRUE(page.Produce(-1, {FromHex("80"), {}, {}}).empty());
  EXPECT_EQ(page.lastStatus, StatusRefused);
  EXPECT_TRUE(page.ProduceWide(0, 65).empty());
  EXPECT_EQ(page.lastStatus, StatusRefused);
  ExpectPieces(PiecesOf({kFirstPiece}), page.Produce(0, {FromHex("80"), {}, {}}));
  // A line number that does not increase is refused as well.
  EXPECT_TRUE(page.Produce(0, {FromHex("80"), {}, {}}).empty());
  EXPECT_EQ(page.lastStatus, StatusRefused);
  ExpectPieces(PiecesOf({"1B 28 4C 03 00 43 4D 59", "1B 28 46 0A 00 00 80 80 80 80 80 80 80 80 80",
                         kEmptyBlock, kEmptyBlock}),
               page.Flush());
}

TEST(Pages, ListDetails) {
  Job job;
  JobSettings settings = MakeSettings(LayoutSettings(1, 64));
  ASSERT_EQ(OutputInitTwo(job.handle(), &settings, INKBAND_SETTINGS_SIZE), StatusOk);
  ASSERT_EQ(OutputInitPart(job.handle(), &settings), StatusOk);
  uint8_t bytes[8] = {0x80};
  RasterLine line{};
  line.lineNumber = 0;
  for (int i = 0; i < 3; ++i) line.planeLines[i] = PlaneLine{i == 0 ? bytes : nullptr, 64, 0, 0, 0};
  OutputList* list = nullptr;
  ASSERT_EQ(OutputProduceThree(job.handle(), &line, &list), StatusOk);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->entries, nullptr);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(list->entries[0].length, 18u);
  // The completion ignores its second argument.
  EXPECT_EQ(OutputCompleteThree(job.handle(), 12345), StatusOk);
  line.lineNumber = 1;
  OutputList* again = nullptr;
  ASSERT_EQ(OutputProduceThree(job.handle(), &line, &again), StatusOk);
  EXPECT_EQ(again, list);
  EXPECT_EQ(again->count, 0);
  EXPECT_EQ(OutputCompleteThree(job.handle(), -1), StatusOk);
}

TEST(Pages, FormFeedSendsTheBandOnlyBelowTheFeedLine) {
  struct Case {
    int32_t feedLines;
    bool sent;
  };
  for (const Case c : {Case{24, true}, Case{23, false}, Case{16, false}, Case{-8, false}}) {
    SCOPED_TRACE("feedLines " + std::to_string(c.feedLines));
    PageDriver page(LayoutSettings(2, 16, true));
    ASSERT_EQ(page.Start(), StatusOk);
    page.Produce(17, {FromHex("40")});
    std::vector<Bytes> expected = PiecesOf({"1B 28 49 01 00 01 1B 28 4A 01 00 08"});
    if (c.sent) {
      for (const Bytes& b : PiecesOf({"1B 28 65 02 00 00 02", "1B 28 4C 01 00 4B",
                                      "1B 28 46 0A 00 80 00 40 80 80 80 80 80 80 80"}))
        expected.push_back(b);
    }
    ExpectPieces(expected, page.FormFeed(c.feedLines));
    EXPECT_EQ(page.lastStatus, StatusOk);
    // The next page starts clean: a band that was not sent does not leak
    // into it, and the page header is not sent again before its lines.
    ASSERT_EQ(page.Start(), StatusOk);
    EXPECT_TRUE(page.Produce(1, {FromHex("20")}).empty());
    std::vector<Bytes> next = PiecesOf({"1B 28 49 01 00 01 1B 28 4A 01 00 08"});
    next.push_back(FromHex("1B 28 46 0A 00 80 00 20 80 80 80 80 80 80 80"));
    if (!c.sent) next.insert(next.begin() + 1, FromHex("1B 28 4C 01 00 4B"));
    ExpectPieces(next, page.FormFeed(8));
    // The job ends with a flush that lists nothing.
    EXPECT_TRUE(page.Flush().empty());
    EXPECT_EQ(page.lastStatus, StatusOk);
    EXPECT_EQ(page.Start(), StatusNotAllowed);
  }
}

TEST(Pages, FormFeedFlushBeforeAnyPageSetupSendsHeaderAndFormFeedByte) {
  PageDriver page(LayoutSettings(1, 64, true));
  ASSERT_EQ(page.Open(), StatusOk);
  ExpectPieces(PiecesOf({"1B 28 49 01 00 01 1B 28 4A 01 00 00", "0C"}), page.Flush());
  EXPECT_EQ(page.lastStatus, StatusOk);
  EXPECT_EQ(page.Start(), StatusNotAllowed);
}

TEST(Pages, FormFeedIsRefusedInNormalMode) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  page.FormFeed(8);
  EXPECT_EQ(page.lastStatus, StatusLifecycleError);
}

}  // namespace
