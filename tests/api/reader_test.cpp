// The stream reader on hand-written streams: the commands and their offsets,
// line records, every class of malformed stream, skips, selections per
// layout, and the planes rebuilt from whole and split streams. Pure parsing,
// no module calls; the suite runs natively and under Wine alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stream_reader.h"
#include "test_support.h"

namespace ir = inkband_reader;
using inkband_test::Bytes;
using inkband_test::FromHex;
using inkband_test::Hex;

namespace {

using ir::ErrorReason;
using ir::EventKind;

// The three lists of a page in layout 1: a line 3 with cyan 12 34 34 in
// bytes 3 to 5, a line 20 with magenta C0 00 00 00 00 00 00 03, a flush.
const char* const kLine3List = "1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08";
const char* const kLine20List =
    "1B 28 4C 03 00 43 4D 59"
    " 1B 28 46 0E 00 80 80 80 FE 00 02 12 34 34 80 80 80 80 80"
    " 1B 28 46 00 00 1B 28 46 00 00 1B 28 65 02 00 00 01";
const char* const kFlushList =
    "1B 28 46 00 00"
    " 1B 28 46 0E 00 80 80 80 80 00 C0 FB 00 00 03 80 80 80 80"
    " 1B 28 46 00 00";
// Same 18 bytes as the first list, under a name for streams other than the worked page. Commands
// that follow it begin at offset 18, which is where many expected offsets below come from.
const char* const kPageStart = "1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08";

// Each string is decoded on its own before it is appended, so an argument has to hold whole bytes.
// A command may still be spread over several arguments.
Bytes Join(std::initializer_list<const char*> hexes) {
  Bytes all;
  for (const char* hex : hexes) {
    const Bytes part = FromHex(hex);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Every line of every plane blank except the listed ones.
struct InkedLine {
  // Index into Page::planes, which follows the letter order of the layout: in CMYK, plane 3 is K.
  size_t plane;
  size_t line;
  const char* hex;
};
// Walks the whole page instead of just the listed lines, so ink in an unexpected place fails too.
// Blank lines must be stored as empty byte strings, not as zeros. A listed entry is compared only
// if its plane and line lie below the two counts. A failed ASSERT ends this helper alone; the
// calling test goes on.
void ExpectPlanes(const ir::Page& page, size_t planeCount, size_t lineCount,
                  std::initializer_list<InkedLine> inked) {
  ASSERT_EQ(page.planes.size(), planeCount);
  for (size_t p = 0; p < planeCount; ++p) {
    ASSERT_EQ(page.planes[p].size(), lineCount) << "plane " << p;
    for (size_t line = 0; line < lineCount; ++line) {
      Bytes expected;
      // No early exit: if the same plane and line are listed twice, the later entry wins.
      for (const InkedLine& ink : inked) {
        if (ink.plane == p && ink.line == line) expected = FromHex(ink.hex);
      }
      EXPECT_EQ(Hex(page.planes[p][line]), Hex(expected)) << "plane " << p << " line " << line;
    }
  }
}

// Keeps just the order of the commands, for tests where offsets and data do not matter.
std::vector<EventKind> Kinds(const std::vector<ir::Event>& events) {
  std::vector<EventKind> kinds;
  for (const ir::Event& e : events) kinds.push_back(e.kind);
  return kinds;
}

// --- A whole page, parsed and rebuilt ----------------------------------------

TEST(StreamReader, TwoLinesAndFlushParseIntoEventsWithOffsets) {
  const Bytes stream = Join({kLine3List, kLine20List, kFlushList});
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason) << " at " << parsed.error.offset;
  EXPECT_EQ(parsed.parsedBytes, stream.size());

  // Kind, offset and size of every command.
  struct Expected {
    EventKind kind;
    size_t offset;
    size_t size;
  };
  // Commands lie without gaps, so an offset is the previous offset plus the previous size: 26 + 19
  // = 45. Sizes include the 5 header bytes, so the cyan block is 5 + 14 = 19 and an empty block is
  // 5. The last entry ends at 86 + 5 = 91, the length of the stream.
  const Expected expected[] = {
      {EventKind::kSetup, 0, 6},        {EventKind::kPageHeaderI, 6, 6},
      {EventKind::kBandHeight, 12, 6},  {EventKind::kSelect, 18, 8},
      {EventKind::kRasterBlock, 26, 19}, {EventKind::kRasterBlock, 45, 5},
      {EventKind::kRasterBlock, 50, 5}, {EventKind::kSkip, 55, 7},
      {EventKind::kRasterBlock, 62, 5}, {EventKind::kRasterBlock, 67, 19},
      {EventKind::kRasterBlock, 86, 5},
  };
  // Ends the test before the loop and the fixed indexes below could reach past the end of events.
  ASSERT_EQ(parsed.events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(parsed.events[i].kind, expected[i].kind);
    EXPECT_EQ(parsed.events[i].offset, expected[i].offset);
    EXPECT_EQ(parsed.events[i].size, expected[i].size);
  }
  EXPECT_EQ(parsed.events[2].value, 8);
  EXPECT_EQ(parsed.events[3].inks,
            (std::vector<ir::Ink>{ir::Ink::kCyan, ir::Ink::kMagenta, ir::Ink::kYellow}));
  EXPECT_EQ(parsed.events[7].value, 1);

  // The cyan block of band 0: eight records, the fourth inked.
  const ir::Event& cyan = parsed.events[4];
  ASSERT_EQ(cyan.records.size(), 8u);
  for (size_t row = 0; row < 8; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    // A blank record decodes to no bytes, while the inked one keeps its leading zeros.
    EXPECT_EQ(Hex(cyan.records[row].bytes), row == 3 ? "00 00 00 12 34 34" : "");
  }
  // Record offsets count from the start of the stream: block at 26, 5 header bytes, three one-byte
  // blank records, so 26 + 5 + 3 = 34. The size of 7 includes the closing 80, which puts the next
  // record at 34 + 7 = 41.
  EXPECT_EQ(cyan.records[3].offset, 34u);
  EXPECT_EQ(cyan.records[3].size, 7u);
  EXPECT_EQ(cyan.records[4].offset, 41u);
  // An empty block stands for a blank plane in this band, yet the parser leaves it without records
  // instead of making up eight blank ones.
  EXPECT_TRUE(parsed.events[5].records.empty());

  // Statistics: bytes and counts per kind, records, bands.
  const ir::StreamStats& s = parsed.stats;
  const auto at = [](EventKind k) { return static_cast<size_t>(k); };
  EXPECT_EQ(s.count[at(EventKind::kRasterBlock)], 6u);
  // Two blocks of 19 bytes and four of 5 bytes: 38 + 20 = 58.
  EXPECT_EQ(s.bytes[at(EventKind::kRasterBlock)], 58u);
  EXPECT_EQ(s.bytes[at(EventKind::kSelect)], 8u);
  EXPECT_EQ(s.bytes[at(EventKind::kSkip)], 7u);
  EXPECT_EQ(s.bytes[at(EventKind::kSetup)] + s.bytes[at(EventKind::kPageHeaderI)] +
                s.bytes[at(EventKind::kBandHeight)],
            18u);
  EXPECT_EQ(s.count[at(EventKind::kFormFeed)], 0u);
  EXPECT_EQ(s.emptyBlocks, 4u);
  // The four empty blocks contribute no records, so the count is 2 x 8 = 16. Two of these carry
  // ink, which leaves 14 blank.
  EXPECT_EQ(s.lineRecords, 16u);
  EXPECT_EQ(s.blankRecords, 14u);
  EXPECT_EQ(s.lineBytes, 14u);
  // Six blocks under a selection of three planes make two bands; a band is not counted per block.
  EXPECT_EQ(s.bandsSent, 2);
  EXPECT_EQ(s.bandsSkipped, 1);
}

TEST(StreamReader, TwoLinesAndFlushRebuildCyanLine3AndMagentaLine20) {
  const Bytes stream = Join({kLine3List, kLine20List, kFlushList});
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok());
  // The events do not say which layout they belong to, so the caller names it. Layout 1 maps C, M
  // and Y to planes 0, 1 and 2.
  const ir::ReconstructResult rebuilt = ir::Reconstruct(1, parsed.events);
  ASSERT_TRUE(rebuilt.ok()) << ir::ErrorName(rebuilt.error.reason);
  ASSERT_EQ(rebuilt.pages.size(), 1u);
  const ir::Page& page = rebuilt.pages[0];
  EXPECT_TRUE(page.hasSetup);
  EXPECT_EQ(page.offset, 0u);
  EXPECT_EQ(page.linesPerBand, 8);
  EXPECT_TRUE(page.marks.empty());
  EXPECT_EQ(page.bandsSent, 2);
  EXPECT_EQ(page.bandsSkipped, 1);
  ExpectPlanes(page, 3, 24, {{0, 3, "00 00 00 12 34 34"}, {1, 20, "C0 00 00 00 00 00 00 03"}});
  // The end state holds the next band to be written: bands 0 to 2 are done, so it is 3.
  EXPECT_EQ(rebuilt.end.band, 3);
  EXPECT_EQ(rebuilt.end.linesPerBand, 8);
}

// The same page split at its producing calls: each list parsed on its own,
// the state handed from one call to the next, the lines merged.
TEST(StreamReader, SplitAtProducingCallsGivesTheSameLines) {
  ir::ReconstructState state;
  ir::ParseOptions options;
  std::vector<ir::Lines> merged(3);
  for (const char* list : {kLine3List, kLine20List, kFlushList}) {
    SCOPED_TRACE(list);
    const ir::ParseResult parsed = ir::ParseStream(FromHex(list), options);
    ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason);
    // The state carries the band number, so line indexes stay absolute within the page. The flush
    // list starts at band 2 and still returns 24 lines per plane, the first 16 of them blank.
    const ir::ReconstructResult rebuilt = ir::Reconstruct(1, parsed.events, state);
    ASSERT_TRUE(rebuilt.ok()) << ir::ErrorName(rebuilt.error.reason);
    ASSERT_EQ(rebuilt.pages.size(), 1u);
    for (size_t p = 0; p < 3; ++p) {
      const ir::Lines& lines = rebuilt.pages[0].planes[p];
      // The first list holds no band, so its planes have no lines. The merged planes grow as later
      // lists reach further down the page.
      if (merged[p].size() < lines.size()) merged[p].resize(lines.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty()) merged[p][i] = lines[i];
      }
    }
    state = rebuilt.end;
    // The later lists contain no band height command. Without the carried value, their blocks with
    // records would be refused with kWrongRecordCount, like the records before any band height in
    // the malformed cases below.
    options.linesPerBand = state.linesPerBand;
    // The flush list has no selection command either, so the parser has to be told that three
    // planes are in force.
    options.selectionSize = static_cast<int>(state.selection.size());
  }
  ir::Page page;
  page.planes = merged;
  ExpectPlanes(page, 3, 24, {{0, 3, "00 00 00 12 34 34"}, {1, 20, "C0 00 00 00 00 00 00 03"}});
  EXPECT_EQ(state.band, 3);
}

TEST(StreamReader, FirstPieceIsSetupAndPageHeader) {
  const ir::ParseResult parsed = ir::ParseStream(FromHex(kLine3List));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(Kinds(parsed.events), (std::vector<EventKind>{EventKind::kSetup,
                                                          EventKind::kPageHeaderI,
                                                          EventKind::kBandHeight}));
  EXPECT_EQ(parsed.parsedBytes, 18u);
  const ir::ReconstructResult rebuilt = ir::Reconstruct(1, parsed.events);
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_EQ(rebuilt.pages.size(), 1u);
  EXPECT_TRUE(rebuilt.pages[0].marks.empty()) << "the page's own header is no marker";
  EXPECT_EQ(rebuilt.pages[0].linesPerBand, 8);
  // No band has been sent or skipped yet, so the three planes exist but hold no lines.
  ExpectPlanes(rebuilt.pages[0], 3, 0, {});
  // A page setup selects nothing, so a raster block must be preceded by a selection command. The
  // replay errors further down cover a block that comes too early.
  EXPECT_TRUE(rebuilt.end.selection.empty());
  EXPECT_EQ(rebuilt.end.band, 0);
}

// --- Line records ------------------------------------------------------------

TEST(StreamReader, LineRecordsDecodeToTheirLineBytes) {
  const std::string zeros200(400, '0');  // 200 zero bytes in hex
  struct Case {
    const char* name;
    std::string record;
    std::string line;
  };
  // A control byte n from 00 to 7F is followed by n + 1 literal bytes, one from 81 to FF by a
  // single byte repeated 257 - n times, and 80 ends the line. So FF 00 FD 40 00 15 80 gives two
  // zeros, four times 40 and one literal 15. In the long zero run, 81 gives 128 and B9 gives 257 -
  // 185 = 72 copies, together 200. The value 80 ends a line only where a control byte is expected.
  const Case cases[] = {
      {"blank", "80", ""},
      {"zero run and literal", "FE 00 02 12 34 34 80", "00 00 00 12 34 34"},
      {"literal, repeat of zeros, literal", "00 C0 FB 00 00 03 80", "C0 00 00 00 00 00 00 03"},
      {"repeat inside the span", "FF 00 FD 40 00 15 80", "00 00 40 40 40 40 15"},
      {"long zero run", "81 00 B9 00 03 AA 55 55 AA 80", zeros200 + "AA 55 55 AA"},
      {"80 as literal data is no end", "02 80 80 80 80", "80 80 80"},
      {"80 as repeated byte is no end", "FE 80 80", "80 80 80"},
      {"one-byte literal", "00 40 80", "40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = FromHex(c.record);
    const ir::RecordResult r = ir::DecodeLineRecord(record.data(), record.size());
    ASSERT_EQ(r.error.reason, ErrorReason::kNone) << ir::ErrorName(r.error.reason);
    // The size is the number of bytes consumed, closing 80 included, so here it equals the whole
    // buffer.
    EXPECT_EQ(r.size, record.size());
    EXPECT_EQ(Hex(r.bytes), Hex(FromHex(c.line)));
    // The checker must agree with the decoder on well-formed records. It also demands that the
    // record fill its buffer, which the trailing byte in the next test shows.
    EXPECT_EQ(ir::CheckLineRecord(record.data(), record.size()).reason, ErrorReason::kNone);
  }
}

TEST(StreamReader, LineRecordRunsAndBounds) {
  // The runs of a record, with their control offsets.
  const Bytes record = FromHex("FE 00 02 12 34 34 FF 07 80 99");
  // Control bytes stand at 0, 2, 6 and 8: FE 00 takes two bytes, 02 with its three literals four,
  // and FF 07 two. The closing 80 is listed as a run of its own kind, hence four runs. The third
  // argument is true here because the runs themselves are examined.
  const ir::RecordResult r = ir::DecodeLineRecord(record.data(), record.size(), true);
  ASSERT_EQ(r.error.reason, ErrorReason::kNone);
  EXPECT_EQ(r.size, 9u) << "bytes after the end-of-line byte are not read";
  ASSERT_EQ(r.runs.size(), 4u);
  EXPECT_EQ(r.runs[0].kind, ir::RunKind::kRepeat);
  EXPECT_EQ(r.runs[0].count, 3);
  EXPECT_EQ(r.runs[1].kind, ir::RunKind::kLiteral);
  EXPECT_EQ(r.runs[1].offset, 2u);
  EXPECT_EQ(r.runs[1].count, 3);
  EXPECT_EQ(r.runs[2].offset, 6u);
  EXPECT_EQ(r.runs[2].count, 2);
  EXPECT_EQ(r.runs[3].kind, ir::RunKind::kEnd);
  EXPECT_EQ(r.runs[3].offset, 8u);
  const ir::ReadError trailing = ir::CheckLineRecord(record.data(), record.size());
  EXPECT_EQ(trailing.reason, ErrorReason::kTrailingBytes);
  // Offset 9 is the first byte after the closing 80. The decoder simply stops there, while the
  // checker reports it.
  EXPECT_EQ(trailing.offset, 9u);

  // A line of exactly 32767 bytes decodes; one byte more is refused.
  Bytes longest;
  // Each pair 81 11 gives 128 copies, together 255 x 128 = 32640 bytes. The final 82 adds 257 -
  // 130 = 127 and reaches the limit of 32767 exactly.
  for (int i = 0; i < 255; ++i) longest.insert(longest.end(), {0x81, 0x11});
  longest.insert(longest.end(), {0x82, 0x11, 0x80});  // 255 x 128 + 127
  const ir::RecordResult full = ir::DecodeLineRecord(longest.data(), longest.size());
  ASSERT_EQ(full.error.reason, ErrorReason::kNone);
  EXPECT_EQ(full.bytes.size(), 32767u);
  // The buffer ends in 82 11 80, so the third byte from the end is the control byte of the last
  // repeat. Raising it to 128 copies makes 32768.
  longest[longest.size() - 3] = 0x81;  // the last repeat now 128 copies
  const ir::RecordResult over = ir::DecodeLineRecord(longest.data(), longest.size());
  EXPECT_EQ(over.error.reason, ErrorReason::kLineTooLong);
  // The error points to the start of the record, not to the run that crosses the limit.
  EXPECT_EQ(over.error.offset, 0u);

  // Records cut short.
  struct Cut {
    const char* hex;
    ErrorReason reason;
    size_t offset;
  };
  // Two kinds of cut are told apart. If the bytes run out where a control byte is due, the record
  // is unterminated and the error names its start. If a run lacks some of its own bytes, the error
  // names the control byte of that run: in FE 00 FE the first repeat is whole and the second, at
  // offset 2, has nothing to repeat.
  const Cut cuts[] = {
      {"", ErrorReason::kUnterminatedRecord, 0},
      {"FE 00", ErrorReason::kUnterminatedRecord, 0},
      {"02 11 22", ErrorReason::kRunPastBlock, 0},
      {"FE 00 FE", ErrorReason::kRunPastBlock, 2},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.hex);
    const Bytes bytes = FromHex(c.hex);
    const ir::RecordResult cut = ir::DecodeLineRecord(bytes.data(), bytes.size());
    EXPECT_EQ(cut.error.reason, c.reason) << ir::ErrorName(cut.error.reason);
    EXPECT_EQ(cut.error.offset, c.offset);
  }
  (void)ir::DecodeLineRecord(nullptr, 0);
}

// --- Malformed streams ---------------------------------------------------------

TEST(StreamReader, MalformedStreamsReportReasonAndOffset) {
  const std::string band8 = "1B 28 4A 01 00 08 ";  // 6 bytes: band height 8
  const std::string blank8 = "80 80 80 80 80 80 80 80";
  struct Case {
    const char* name;
    std::string hex;
    ErrorReason reason;
    // Position in the whole stream, not within the command.
    size_t offset;
    // Number of whole commands read before the bad one; they stay in the result.
    size_t eventsBefore;
  };
  // A fault of a command as a whole, such as its length, its skip count or its number of records,
  // is reported at its ESC. A bad data byte is reported at its own position: data starts 5 bytes
  // in, so the second plane letter is at 6. Run faults point to the control byte and unterminated
  // or overlong records to their start. The length is checked before the data, so 1B 28 62 07 00
  // is a wrong length although its data is absent. Runs are bounded by their block even when more
  // stream bytes follow.
  const Case cases[] = {
      {"lone ESC", "1B", ErrorReason::kTruncatedCommand, 0, 0},
      {"header cut after the letter", "1B 28 62", ErrorReason::kTruncatedCommand, 0, 0},
      {"header cut in the length", "1B 28 62 01", ErrorReason::kTruncatedCommand, 0, 0},
      {"data cut", "1B 28 62 01 00 01 1B 28 46 03 00 80 80", ErrorReason::kTruncatedCommand, 6, 1},
      {"block longer than the stream", band8 + "1B 28 46 09 00 " + blank8,
       ErrorReason::kTruncatedCommand, 6, 1},
      {"ESC without parenthesis", "1B 29 62 01 00 01", ErrorReason::kUnknownByte, 0, 0},
      {"stray byte between commands", "1B 28 62 01 00 01 00 1B 28 62 01 00 01",
       ErrorReason::kUnknownByte, 6, 1},
      {"stray 80 at command position", "80", ErrorReason::kUnknownByte, 0, 0},
      {"unknown letter", "1B 28 62 01 00 01 1B 28 58 00 00", ErrorReason::kUnknownCommand, 6, 1},
      {"capital E is no skip", "1B 28 45 02 00 00 01", ErrorReason::kUnknownCommand, 0, 0},
      {"setup with two data bytes", "1B 28 62 02 00 01 01", ErrorReason::kWrongLength, 0, 0},
      {"page header without data", "1B 28 49 00 00", ErrorReason::kWrongLength, 0, 0},
      {"band height with two bytes", "1B 28 4A 02 00 08 00", ErrorReason::kWrongLength, 0, 0},
      {"skip with one byte", "1B 28 65 01 00 01", ErrorReason::kWrongLength, 0, 0},
      {"skip with three bytes", "1B 28 65 03 00 00 00 01", ErrorReason::kWrongLength, 0, 0},
      {"selection without letters", "1B 28 4C 00 00", ErrorReason::kWrongLength, 0, 0},
      {"wrong length before the stream ends", "1B 28 62 07 00", ErrorReason::kWrongLength, 0, 0},
      {"setup data 02", "1B 28 62 01 00 02", ErrorReason::kBadData, 5, 0},
      {"page header data 00", kPageStart + std::string(" 1B 28 49 01 00 00"), ErrorReason::kBadData,
       23, 3},
      {"skip of 0 bands", "1B 28 65 02 00 00 00", ErrorReason::kSkipCountOutOfRange, 0, 0},
      {"skip of 32768 bands", "1B 28 65 02 00 80 00", ErrorReason::kSkipCountOutOfRange, 0, 0},
      {"skip of 65535 bands", "1B 28 62 01 00 01 1B 28 65 02 00 FF FF",
       ErrorReason::kSkipCountOutOfRange, 6, 1},
      {"unknown plane letter", "1B 28 4C 02 00 43 58", ErrorReason::kUnknownPlaneLetter, 6, 0},
      {"lower-case plane letter", "1B 28 4C 01 00 6B", ErrorReason::kUnknownPlaneLetter, 5, 0},
      {"bit 7 on K", "1B 28 4C 01 00 CB", ErrorReason::kUnknownPlaneLetter, 5, 0},
      {"plane selected twice", "1B 28 4C 03 00 43 4D 43", ErrorReason::kDuplicatePlaneLetter, 7, 0},
      {"7 records in a band of 8", band8 + "1B 28 46 07 00 80 80 80 80 80 80 80",
       ErrorReason::kWrongRecordCount, 6, 1},
      {"9 records in a band of 8", band8 + "1B 28 46 09 00 " + blank8 + " 80",
       ErrorReason::kWrongRecordCount, 6, 1},
      {"records before any band height", "1B 28 46 01 00 80", ErrorReason::kWrongRecordCount, 0, 0},
      {"records under band height 0", "1B 28 4A 01 00 00 1B 28 46 01 00 80",
       ErrorReason::kWrongRecordCount, 6, 1},
      {"literal past its block", band8 + "1B 28 46 03 00 02 11 22", ErrorReason::kRunPastBlock, 11,
       1},
      {"literal past its block into the next bytes", band8 + "1B 28 46 02 00 05 11 22 33 44 55 80",
       ErrorReason::kRunPastBlock, 11, 1},
      {"repeat past its block", band8 + "1B 28 46 01 00 FE", ErrorReason::kRunPastBlock, 11, 1},
      {"repeated byte past its block in the last row",
       band8 + "1B 28 46 08 00 80 80 80 80 80 80 80 FE 00", ErrorReason::kRunPastBlock, 18, 1},
      {"record without end-of-line byte", band8 + "1B 28 46 02 00 00 11",
       ErrorReason::kUnterminatedRecord, 11, 1},
      {"last record without end-of-line byte",
       band8 + "1B 28 46 09 00 80 80 80 80 80 80 80 FE 00", ErrorReason::kUnterminatedRecord, 18,
       1},
      {"band height 1, 32768-byte line",
       "1B 28 4A 01 00 01 1B 28 46 01 02 " + [] {
         // 256 repeats of 128 bytes give a line of 32768, one above the limit. They take 512
         // bytes, and the closing 80 makes 513 = 0x0201, which the little-endian length field
         // above spells as 01 02.
         std::string s;
         for (int i = 0; i < 256; ++i) s += "81 00 ";
         return s + "80";
       }(),
       ErrorReason::kLineTooLong, 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = FromHex(c.hex);
    const ir::ParseResult parsed = ir::ParseStream(stream);
    EXPECT_EQ(parsed.error.reason, c.reason) << ir::ErrorName(parsed.error.reason);
    EXPECT_EQ(parsed.error.offset, c.offset);
    EXPECT_EQ(parsed.events.size(), c.eventsBefore);
    // parsedBytes ends after the last whole command, while the error may lie inside the next one.
    // For setup data 02 the error is at 5 and parsedBytes can be at most 5.
    EXPECT_LE(parsed.parsedBytes, c.offset);
    EXPECT_FALSE(parsed.ok());
  }
}

// Every cut of a valid stream stops at the command it cuts, with the whole
// commands before it read; the input buffer ends exactly at the cut, so a
// read past it shows under the address sanitizer.
TEST(StreamReader, EveryCutOfAStreamIsATruncatedCommand) {
  // The appended 0C adds the form feed, a command of a single byte without header or length.
  const Bytes stream = Join({kLine3List, kLine20List, kFlushList, "0C"});
  const ir::ParseResult whole = ir::ParseStream(stream);
  ASSERT_TRUE(whole.ok());
  // Both ends are included: cut 0 is the empty stream and the last cut is the whole one. Both must
  // parse without error.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes piece(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    const ir::ParseResult parsed = ir::ParseStream(piece);
    size_t whole_before = 0;
    size_t start = 0;
    // Finds what the cut leaves whole. A cut at 30 falls into the cyan block at 26, so four events
    // remain and start becomes 26, which is both the expected parsedBytes and the expected error
    // offset.
    for (const ir::Event& e : whole.events) {
      if (e.offset + e.size > cut) break;
      ++whole_before;
      start = e.offset + e.size;
    }
    EXPECT_EQ(parsed.events.size(), whole_before);
    EXPECT_EQ(parsed.parsedBytes, start);
    // A cut exactly between two commands leaves a shorter but valid stream.
    if (start == cut) {
      EXPECT_TRUE(parsed.ok());
    } else {
      // A block with the right length field but a cut body is still "truncated".
      EXPECT_EQ(parsed.error.reason, ErrorReason::kTruncatedCommand);
      EXPECT_EQ(parsed.error.offset, start);
    }
  }
}

// Random bytes, mostly well framed, never crash or read out of bounds, and
// every result is consistent with the input. Fixed seed.
TEST(StreamReader, RandomStreamsStayInBounds) {
  // The C++ standard fixes the output of mt19937 for a given seed, so a failing round comes back
  // with the same bytes on any platform. Adding or removing a call of rng changes every stream
  // after it.
  std::mt19937 engine(20240611u);
  const auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
  // X has no command behind it, so unknown letters turn up among the framed ones.
  const uint8_t letters[] = {'b', 'I', 'J', 'L', 'F', 'e', 'X'};
  for (int round = 0; round < 3000; ++round) {
    Bytes stream;
    const int commands = static_cast<int>(rng() % 12);
    for (int i = 0; i < commands; ++i) {
      // About one item in ten is a bare byte instead of a framed command. A third of these are
      // form feeds; the rest are random and usually stop the parser.
      if (rng() % 10 == 0) {
        stream.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0x0C : rng()));
        continue;
      }
      const uint8_t letter = letters[rng() % std::size(letters)];
      // The letters with a fixed data size get the right one, so that parsing often goes past
      // them. The others get 0 to 23 bytes, which fits the low length byte and allows the high one
      // to be a constant 0.
      const size_t length = letter == 'J' || letter == 'b' || letter == 'I' ? 1
                            : letter == 'e'                               ? 2
                                                                          : rng() % 24;
      stream.insert(stream.end(), {0x1B, 0x28, letter, static_cast<uint8_t>(length), 0});
      for (size_t k = 0; k < length; ++k) {
        // One data byte in six is 80, so that line records end often enough to be accepted. Band
        // heights stay between 0 and 2 for the same effect: few records are needed to fill a
        // block.
        const uint32_t pick = rng() % 6;
        stream.push_back(pick == 0   ? uint8_t{0x80}
                         : letter == 'J' ? static_cast<uint8_t>(rng() % 3)
                         : letter == 'L' ? static_cast<uint8_t>("CMYK\xC3"[rng() % 5])
                         : letter == 'b' || letter == 'I' ? uint8_t{1}
                                                          : static_cast<uint8_t>(rng()));
      }
    }
    // The remainder is always below the current size, so a quarter of the streams lose at least
    // one byte. The test for empty comes first because a remainder by zero is undefined.
    if (!stream.empty() && rng() % 4 == 0) stream.resize(rng() % stream.size());
    const ir::ParseResult parsed = ir::ParseStream(stream);
    ASSERT_LE(parsed.parsedBytes, stream.size());
    if (parsed.ok()) {
      ASSERT_EQ(parsed.parsedBytes, stream.size());
    } else {
      // An error may point just past the last byte, but no further.
      ASSERT_LT(parsed.error.offset, stream.size() + 1);
      ASSERT_GE(parsed.error.offset, parsed.parsedBytes);
    }
    // Layouts 0 and 5 lie just outside the valid range and must be refused whatever the events
    // are. Events read before a parse error are replayed as well.
    for (int layout = 0; layout <= 5; ++layout) {
      // The line limit of 4096 keeps memory small: a random skip can span up to 32767 bands, and
      // each skipped line would otherwise be stored in every plane.
      const ir::ReconstructResult rebuilt =
          ir::Reconstruct(layout, parsed.events, {}, ir::ReconstructOptions{4096});
      if (layout < 1 || layout > 4) {
        ASSERT_EQ(rebuilt.error.reason, ErrorReason::kBadLayout);
      }
      // Also checked when the replay ended in an error, so pages handed out with one still have
      // the full number of planes.
      for (const ir::Page& page : rebuilt.pages) {
        ASSERT_EQ(page.planes.size(), static_cast<size_t>(ir::PlaneCount(layout)));
      }
    }
  }
}

// --- Skips ---------------------------------------------------------------------

TEST(StreamReader, SkipCountsAreBigEndian) {
  struct Case {
    const char* count;
    int bands;
  };
  // The count has its high byte first, unlike the length field before it, where 02 00 means 2. So
  // 1C 41 is 28 x 256 + 65 = 7233, and together with the largest count 7F FF = 32767 it makes
  // 40000.
  const Case cases[] = {{"00 01", 1}, {"7F FF", 32767}, {"1C 41", 7233}, {"01 00", 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const Bytes stream = FromHex(std::string("1B 28 65 02 00 ") + c.count);
    const ir::ParseResult parsed = ir::ParseStream(stream);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed.events.size(), 1u);
    EXPECT_EQ(parsed.events[0].kind, EventKind::kSkip);
    EXPECT_EQ(parsed.events[0].value, c.bands);
    EXPECT_EQ(parsed.stats.bandsSkipped, c.bands);
  }
}

// 40000 blank bands before the first inked band: two skips, and the band
// lands at line 40000 x 8.
TEST(StreamReader, FortyThousandBlankBandsPlaceTheBand) {
  const Bytes stream = Join({kPageStart, "1B 28 65 02 00 7F FF 1B 28 65 02 00 1C 41",
                             "1B 28 4C 01 00 4B",
                             "1B 28 46 0A 00 80 80 00 5A 80 80 80 80 80 80"});
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason);
  EXPECT_EQ(parsed.stats.bandsSkipped, 40000);
  const ir::ReconstructResult rebuilt = ir::Reconstruct(2, parsed.events);
  ASSERT_TRUE(rebuilt.ok()) << ir::ErrorName(rebuilt.error.reason);
  const ir::Page& page = rebuilt.pages.at(0);
  EXPECT_EQ(page.bandsSkipped, 40000);
  EXPECT_EQ(page.bandsSent, 1);
  // Bands 0 to 39999 are blank and band 40000 holds the ink, so the plane has 40001 x 8 = 320008
  // lines, the blank ones included.
  ASSERT_EQ(page.planes.at(0).size(), 40001u * 8);
  EXPECT_EQ(Hex(page.planes[0][40000 * 8 + 2]), "5A");
  size_t inked = 0;
  for (const Bytes& line : page.planes[0]) inked += line.empty() ? 0 : 1;
  EXPECT_EQ(inked, 1u);
  EXPECT_EQ(rebuilt.end.band, 40001);

  // The same stream with a tighter line limit stops at the band.
  const ir::ReconstructResult limited =
      ir::Reconstruct(2, parsed.events, {}, ir::ReconstructOptions{40000 * 8});
  EXPECT_EQ(limited.error.reason, ErrorReason::kLineLimit);
  EXPECT_EQ(limited.error.offset, stream.size() - 15);
}

// --- Selections and layouts ----------------------------------------------------

TEST(StreamReader, SelectionLettersMapToPlanesPerLayout) {
  struct Case {
    int layout;
    ir::Ink ink;
    // Index of the plane, or -1 if the layout does not contain the ink.
    int plane;
  };
  // The same ink can have a different index in each layout: K is plane 0 when black is alone and
  // plane 3 in CMYK. Layouts 0 and 5 do not exist and know no ink at all.
  const Case cases[] = {
      {1, ir::Ink::kCyan, 0},    {1, ir::Ink::kYellow, 2},    {1, ir::Ink::kBlack, -1},
      {2, ir::Ink::kBlack, 0},   {2, ir::Ink::kCyan, -1},     {3, ir::Ink::kBlack, 3},
      {3, ir::Ink::kMagenta, 1}, {3, ir::Ink::kCyan2, -1},    {4, ir::Ink::kCyan2, 3},
      {4, ir::Ink::kYellow2, 5}, {4, ir::Ink::kBlack, -1},    {0, ir::Ink::kCyan, -1},
      {5, ir::Ink::kCyan, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("layout " + std::to_string(c.layout) + " ink " +
                 std::to_string(static_cast<int>(c.ink)));
    EXPECT_EQ(ir::PlaneOfInk(c.layout, c.ink), c.plane);
  }
  // The all-planes letters of each layout, as they appear on the wire.
  const char* const selections[] = {"", "43 4D 59", "4B", "43 4D 59 4B", "43 4D 59 C3 CD D9", ""};
  // The letters of the second inks are the first ones with bit 7 set: 43 becomes C3, 4D becomes CD
  // and 59 becomes D9. The layouts on either side of the valid range give an empty list and a
  // plane count of 0.
  for (int layout = 0; layout <= 5; ++layout) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    Bytes letters;
    for (const ir::Ink ink : ir::LayoutInks(layout)) letters.push_back(ir::InkLetter(ink));
    EXPECT_EQ(Hex(letters), Hex(FromHex(selections[layout])));
    EXPECT_EQ(static_cast<size_t>(ir::PlaneCount(layout)), letters.size());
    for (const uint8_t letter : letters) {
      ir::Ink ink;
      // Must stop on failure, because ink has no value until the call succeeds.
      ASSERT_TRUE(ir::InkOfLetter(letter, &ink));
      EXPECT_EQ(ir::InkLetter(ink), letter);
    }
  }
}

// Layout 3: a band with ink only in K, then an all-planes band whose blank
// planes are empty blocks, then K alone again.
TEST(StreamReader, ExclusiveAndAllPlanesBandsInFourPlanes) {
  const Bytes stream = Join({
      kPageStart,
      "1B 28 4C 01 00 4B",                                         // K
      "1B 28 46 0A 00 00 11 80 80 80 80 80 80 80 80",              // band 0, K row 0
      "1B 28 4C 04 00 43 4D 59 4B",                                // CMYK
      "1B 28 46 0A 00 80 80 80 80 80 80 80 00 22 80",              // band 1, C row 7
      "1B 28 46 00 00 1B 28 46 00 00 1B 28 46 00 00",              // M Y K empty
      "1B 28 4C 01 00 4B",                                         // K
      "1B 28 46 0A 00 80 80 80 80 FF 33 80 80 80 80",              // band 2, K row 4
  });
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason) << " at " << parsed.error.offset;
  // One block under K, four under CMYK and one under K again: six blocks but three bands, since
  // the number of blocks per band follows the selection in force.
  EXPECT_EQ(parsed.stats.bandsSent, 3);
  EXPECT_EQ(parsed.stats.emptyBlocks, 3u);
  const ir::ReconstructResult rebuilt = ir::Reconstruct(3, parsed.events);
  ASSERT_TRUE(rebuilt.ok()) << ir::ErrorName(rebuilt.error.reason);
  EXPECT_EQ(rebuilt.pages.at(0).bandsSent, 3);
  ExpectPlanes(rebuilt.pages[0], 4, 24, {{3, 0, "11"}, {0, 15, "22"}, {3, 20, "33 33"}});
  EXPECT_EQ(rebuilt.end.selection, std::vector<ir::Ink>{ir::Ink::kBlack});
}

TEST(StreamReader, SixPlaneBandUsesTheSecondLetters) {
  Bytes stream = Join({kPageStart, "1B 28 4C 06 00 43 4D 59 C3 CD D9"});
  for (int plane = 0; plane < 6; ++plane) {
    // Plane p has the byte p + 1 in row p.
    Bytes block = {0x1B, 0x28, 0x46, 10, 0};
    // Eight closing 80 bytes plus the two bytes of one literal give the 10 in the length field.
    // Row and value differ from plane to plane, so swapped planes or shifted rows would show.
    for (int row = 0; row < 8; ++row) {
      if (row == plane) block.insert(block.end(), {0x00, static_cast<uint8_t>(plane + 1)});
      block.push_back(0x80);
    }
    stream.insert(stream.end(), block.begin(), block.end());
  }
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason);
  const ir::ReconstructResult rebuilt = ir::Reconstruct(4, parsed.events);
  ASSERT_TRUE(rebuilt.ok()) << ir::ErrorName(rebuilt.error.reason);
  ExpectPlanes(rebuilt.pages.at(0), 6, 8,
               {{0, 0, "01"}, {1, 1, "02"}, {2, 2, "03"}, {3, 3, "04"}, {4, 4, "05"}, {5, 5, "06"}});
  // The same bytes read as four planes: the second letters are unknown there.
  const ir::ReconstructResult wrong = ir::Reconstruct(3, parsed.events);
  EXPECT_EQ(wrong.error.reason, ErrorReason::kPlaneNotInLayout);
  // The selection command right after the 18-byte page start is refused, before any of its blocks
  // is replayed. Parsing succeeded because the layout plays no part there.
  EXPECT_EQ(wrong.error.offset, 18u);
}

// --- Pages, form feeds and markers ---------------------------------------------

// A form-feed job in layout 2: the page header of a form feed is a marker,
// the lines go on as one strip, and the form-feed byte is marked too.
TEST(StreamReader, FormFeedJobIsOneStripWithMarkers) {
  const char* const page1 =
      "1B 28 4C 01 00 4B"
      " 1B 28 46 0A 00 00 01 80 80 80 80 80 80 80 80";  // band 0, row 0
  // A page header and band height without the setup command in front. It does not start a new
  // page, so the band count and the selection go on.
  const char* const feed1 = "1B 28 49 01 00 01 1B 28 4A 01 00 08";
  const char* const page2 =
      "1B 28 65 02 00 00 02"
      " 1B 28 46 0A 00 80 00 02 80 80 80 80 80 80 80";  // skip 2, then row 1
  const char* const feed2 = "1B 28 49 01 00 01 1B 28 4A 01 00 08";
  const Bytes stream = Join({kPageStart, page1, feed1, page2, feed2});
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason);
  const ir::ReconstructResult strip = ir::Reconstruct(2, parsed.events);
  ASSERT_TRUE(strip.ok()) << ir::ErrorName(strip.error.reason);
  ASSERT_EQ(strip.pages.size(), 1u);
  const ir::Page& page = strip.pages[0];
  // Two marks for three page headers: the first header belongs to the setup at the start and is
  // not marked.
  ASSERT_EQ(page.marks.size(), 2u);
  EXPECT_EQ(page.marks[0].kind, ir::MarkKind::kPageHeader);
  // Page start, selection and block come before it: 18 + 6 + 15 = 39.
  EXPECT_EQ(page.marks[0].offset, 18u + 6 + 15);
  EXPECT_EQ(page.marks[0].band, 1);
  EXPECT_EQ(page.marks[1].offset, 18u + 6 + 15 + 12 + 7 + 15);
  // A mark holds the next band at that point. Band 0 was sent, bands 1 and 2 skipped and band 3
  // sent, which gives 4.
  EXPECT_EQ(page.marks[1].band, 4);
  ExpectPlanes(page, 1, 32, {{0, 0, "01"}, {0, 25, "02"}});

  // The second page on its own: the selection carries over from the first.
  ir::ParseOptions options;
  // The second page has no band height command, so its 8 rows must come from outside or its block
  // would be refused while parsing.
  options.linesPerBand = 8;
  const ir::ParseResult second = ir::ParseStream(FromHex(page2), options);
  ASSERT_TRUE(second.ok());
  ir::ReconstructState carried;
  carried.selection = {ir::Ink::kBlack};
  carried.linesPerBand = 8;
  const ir::ReconstructResult alone = ir::Reconstruct(2, second.events, carried);
  ASSERT_TRUE(alone.ok()) << ir::ErrorName(alone.error.reason);
  ASSERT_EQ(alone.pages.size(), 1u);
  EXPECT_FALSE(alone.pages[0].hasSetup);
  ExpectPlanes(alone.pages[0], 1, 24, {{0, 17, "02"}});
  // Without the carried selection the block has no plane.
  ir::ReconstructState unselected;
  unselected.linesPerBand = 8;
  const ir::ReconstructResult lost = ir::Reconstruct(2, second.events, unselected);
  EXPECT_EQ(lost.error.reason, ErrorReason::kNoSelection);
  // The skip needs no selection and takes 7 bytes; the block after it is the first command that
  // does.
  EXPECT_EQ(lost.error.offset, 7u);
}

// The form-feed flush before any page setup (a header of band height 0 and
// the form-feed byte), then two normal pages: the second page starts over at
// band 0 with no selection in force.
TEST(StreamReader, SetupCommandsStartPages) {
  const Bytes stream = Join({
      "1B 28 49 01 00 01 1B 28 4A 01 00 00 0C",
      kPageStart, "1B 28 4C 01 00 4B 1B 28 46 0A 00 00 01 80 80 80 80 80 80 80 80",
      kPageStart, "1B 28 65 02 00 00 01 1B 28 4C 01 00 4B",
      "1B 28 46 0A 00 80 80 80 80 80 80 80 00 03 80",
  });
  const ir::ParseResult parsed = ir::ParseStream(stream);
  ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason);
  EXPECT_EQ(parsed.stats.count[static_cast<size_t>(EventKind::kFormFeed)], 1u);
  const ir::ReconstructResult rebuilt = ir::Reconstruct(2, parsed.events);
  ASSERT_TRUE(rebuilt.ok()) << ir::ErrorName(rebuilt.error.reason);
  // Commands in front of the first setup get a page of their own, and each of the two setups opens
  // another.
  ASSERT_EQ(rebuilt.pages.size(), 3u);

  // The leading piece: markers only, no lines.
  const ir::Page& lead = rebuilt.pages[0];
  EXPECT_FALSE(lead.hasSetup);
  EXPECT_EQ(lead.linesPerBand, 0);
  ASSERT_EQ(lead.marks.size(), 2u);
  // With no setup before it, this header counts as a marker, unlike the one that directly follows
  // a setup.
  EXPECT_EQ(lead.marks[0].kind, ir::MarkKind::kPageHeader);
  EXPECT_EQ(lead.marks[1].kind, ir::MarkKind::kFormFeed);
  EXPECT_EQ(lead.marks[1].offset, 12u);
  ExpectPlanes(lead, 1, 0, {});

  EXPECT_TRUE(rebuilt.pages[1].hasSetup);
  // The leading piece has 12 header bytes and the form-feed byte, so the first setup stands at 13.
  EXPECT_EQ(rebuilt.pages[1].offset, 13u);
  ExpectPlanes(rebuilt.pages[1], 1, 8, {{0, 0, "01"}});
  EXPECT_EQ(rebuilt.pages[2].bandsSkipped, 1);
  ExpectPlanes(rebuilt.pages[2], 1, 16, {{0, 15, "03"}});

  // A second page that relies on the first page's selection is malformed.
  Bytes stale = Join({kPageStart, "1B 28 4C 01 00 4B 1B 28 46 00 00", kPageStart,
                      "1B 28 46 00 00"});
  const ir::ParseResult staleParsed = ir::ParseStream(stale);
  // The parser accepts a block without a selection. Whether one is in force is decided during the
  // replay.
  ASSERT_TRUE(staleParsed.ok());
  const ir::ReconstructResult staleRebuilt = ir::Reconstruct(2, staleParsed.events);
  EXPECT_EQ(staleRebuilt.error.reason, ErrorReason::kNoSelection);
  // The last 5 bytes are the empty block of the second page. The same block was accepted on the
  // first page, where K had been selected.
  EXPECT_EQ(staleRebuilt.error.offset, stale.size() - 5);
}

// --- Streams that parse but do not replay --------------------------------------

TEST(StreamReader, ReplayErrorsReportReasonAndOffset) {
  struct Case {
    const char* name;
    int layout;
    std::string hex;
    ErrorReason reason;
    size_t offset;
  };
  const std::string start = std::string(kPageStart) + " ";  // 18 bytes
  // The error names the command that cannot be replayed. With CMY selected, the two blocks at 26
  // and 31 leave the band open, so the skip at 36 is refused; if the stream ends there instead,
  // the offset is its length, also 36. A second band height is accepted within a page as long as
  // it repeats the first, as in the form-feed job above.
  const Case cases[] = {
      {"layout 0", 0, start, ErrorReason::kBadLayout, 0},
      {"layout 5", 5, start, ErrorReason::kBadLayout, 0},
      {"K in three planes", 1, start + "1B 28 4C 01 00 4B", ErrorReason::kPlaneNotInLayout, 18},
      {"CMY in black alone", 2, start + "1B 28 4C 03 00 43 4D 59", ErrorReason::kPlaneNotInLayout,
       18},
      {"block before any selection", 1, start + "1B 28 46 00 00", ErrorReason::kNoSelection, 18},
      {"two of three blocks, then a skip", 1,
       start + "1B 28 4C 03 00 43 4D 59 1B 28 46 00 00 1B 28 46 00 00 1B 28 65 02 00 00 01",
       ErrorReason::kIncompleteBand, 36},
      {"two of three blocks at the end", 1,
       start + "1B 28 4C 03 00 43 4D 59 1B 28 46 00 00 1B 28 46 00 00",
       ErrorReason::kIncompleteBand, 36},
      {"selection inside a band", 3,
       start + "1B 28 4C 04 00 43 4D 59 4B 1B 28 46 00 00 1B 28 4C 01 00 4B",
       ErrorReason::kIncompleteBand, 32},
      {"band height changes", 1, start + "1B 28 49 01 00 01 1B 28 4A 01 00 04",
       ErrorReason::kBandHeightChanged, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = FromHex(c.hex);
    const ir::ParseResult parsed = ir::ParseStream(stream);
    // These streams are well formed, so the fault must come from the replay and not from the
    // parser.
    ASSERT_TRUE(parsed.ok()) << ir::ErrorName(parsed.error.reason);
    const ir::ReconstructResult rebuilt = ir::Reconstruct(c.layout, parsed.events);
    EXPECT_EQ(rebuilt.error.reason, c.reason) << ir::ErrorName(rebuilt.error.reason);
    EXPECT_EQ(rebuilt.error.offset, c.offset);
  }

  // Hand-made events and start states outside what a stream can hold.
  ir::Event block;
  block.kind = EventKind::kRasterBlock;
  block.records.resize(3);
  ir::ReconstructState state;
  state.selection = {ir::Ink::kBlack};
  state.linesPerBand = 8;
  EXPECT_EQ(ir::Reconstruct(2, {block}, state).error.reason, ErrorReason::kWrongRecordCount);
  // A band height is one byte in the stream, so 300 can arrive only through a state made by hand.
  // It is reported ahead of the record count, which would not match either.
  state.linesPerBand = 300;
  EXPECT_EQ(ir::Reconstruct(2, {block}, state).error.reason, ErrorReason::kBadBandHeight);
  // Now equal to the three records of the block, so the band number is the one thing left to
  // refuse.
  state.linesPerBand = 3;
  state.band = -1;
  EXPECT_EQ(ir::Reconstruct(2, {block}, state).error.reason, ErrorReason::kLineLimit);
  // Multiplying this band by 3 would overflow a signed 64-bit integer, so it has to be refused
  // without computing the line number first.
  state.band = INT64_MAX;
  EXPECT_EQ(ir::Reconstruct(2, {block}, state).error.reason, ErrorReason::kLineLimit);
  state.band = 0;
  // A carried selection is checked against the layout just as one read from the stream: black
  // alone has no cyan plane.
  state.selection = {ir::Ink::kCyan};
  EXPECT_EQ(ir::Reconstruct(2, {block}, state).error.reason, ErrorReason::kPlaneNotInLayout);
  // A null events pointer gives no error although the number beside it is 5.
  EXPECT_EQ(ir::Reconstruct(2, nullptr, 5).error.reason, ErrorReason::kNone);
}

TEST(StreamReader, EveryReasonHasAName) {
  // Counts from 0 up to kOutOfMemory, so a reason added behind that one is not covered until this
  // bound is moved.
  for (int r = 0; r <= static_cast<int>(ErrorReason::kOutOfMemory); ++r) {
    const std::string name = ir::ErrorName(static_cast<ErrorReason>(r));
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "unknown error") << r;
  }
  for (size_t k = 0; k < ir::kEventKindCount; ++k) {
    // A kind without a name of its own would show up here as the fallback text.
    EXPECT_NE(std::string(ir::EventName(static_cast<EventKind>(k))), "unknown") << k;
  }
}

}  // namespace
