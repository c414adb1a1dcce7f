// Malformed streams: every class is reported with its reason and byte
// offset and a non-zero exit code, by check and by decode, from a file and
// from stdin; and no input makes the tool crash.
#include <gtest/gtest.h>

#include <random>

#include "stream_reader.h"
#include "stream_scan.h"
#include "stream_summary.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace rd = inkband_reader;

Bytes Hex(const std::string& hex) {
  Bytes out;
  int nibbles = 0, value = 0;
  for (char c : hex) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    value = value * 16 + d;
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = value = 0;
    }
  }
  return out;
}

std::string Repeat(const std::string& hex, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += hex + " ";
  return s;
}

// Setup command and page header (bytes 0 to 17), then the CMY selection
// (bytes 18 to 25): the raster block that follows starts at byte 26.
const std::string kPage = "1B 28 62 01 00 01  1B 28 49 01 00 01  1B 28 4A 01 00 08 ";
const std::string kSelect = "1B 28 4C 03 00 43 4D 59 ";
const std::string kBlankBlock = "1B 28 46 08 00 " + Repeat("80", 8);
const std::string kEmptyBlock = "1B 28 46 00 00 ";

struct Case {
  const char* name;
  std::string hex;
  rd::ErrorReason reason;
  size_t offset;
};

const Case kCases[] = {
    {"truncated command header", kPage + "1B 28 46 08", rd::ErrorReason::kTruncatedCommand, 18},
    {"truncated raster block", kPage + kSelect + "1B 28 46 08 00 80 80 80", rd::ErrorReason::kTruncatedCommand, 26},
    {"truncated skip", kPage + "1B 28 65 02 00 00", rd::ErrorReason::kTruncatedCommand, 18},
    {"setup command with two data bytes", "1B 28 62 02 00 01 01", rd::ErrorReason::kWrongLength, 0},
    {"skip with one data byte", kPage + "1B 28 65 01 00 05", rd::ErrorReason::kWrongLength, 18},
    {"band height with no data", kPage + "1B 28 4A 00 00", rd::ErrorReason::kWrongLength, 18},
    {"setup command with data 02", "1B 28 62 01 00 02", rd::ErrorReason::kBadData, 5},
    {"block of 7 records", kPage + kSelect + "1B 28 46 07 00 " + Repeat("80", 7), rd::ErrorReason::kWrongRecordCount, 26},
    {"block of 9 records", kPage + kSelect + "1B 28 46 09 00 " + Repeat("80", 9), rd::ErrorReason::kWrongRecordCount, 26},
    {"literal running past its block", kPage + kSelect + "1B 28 46 0A 00 " + Repeat("80", 7) + "05 AA BB",
     rd::ErrorReason::kRunPastBlock, 38},
    {"repeat running past its block", kPage + kSelect + "1B 28 46 08 00 " + Repeat("80", 7) + "FE",
     rd::ErrorReason::kRunPastBlock, 38},
    {"record without end-of-line byte", kPage + kSelect + "1B 28 46 09 00 " + Repeat("80", 7) + "00 AA",
     rd::ErrorReason::kUnterminatedRecord, 38},
    {"skip of 0 bands", kPage + "1B 28 65 02 00 00 00", rd::ErrorReason::kSkipCountOutOfRange, 18},
    {"skip of 32768 bands", kPage + "1B 28 65 02 00 80 00", rd::ErrorReason::kSkipCountOutOfRange, 18},
    {"unknown command letter", kPage + "1B 28 5A 00 00", rd::ErrorReason::kUnknownCommand, 18},
    {"byte that begins no command", kPage + "42", rd::ErrorReason::kUnknownByte, 18},
    {"escape without parenthesis", kPage + "1B 29 46 00 00", rd::ErrorReason::kUnknownByte, 18},
    {"unknown plane letter", kPage + "1B 28 4C 01 00 51", rd::ErrorReason::kUnknownPlaneLetter, 23},
    {"raster block before any selection", kPage + kBlankBlock, rd::ErrorReason::kNoSelection, 18},
    {"band cut short by a skip", kPage + kSelect + kBlankBlock + "1B 28 65 02 00 00 01", rd::ErrorReason::kIncompleteBand, 39},
};

std::string Expected(const Case& c) {
  return std::string("malformed stream at ") + inkband::tool::OffsetText(c.offset) + ": " + rd::ErrorName(c.reason);
}

TEST(Malformed, EveryClassGivesItsReasonAndOffset) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes stream = Hex(c.hex);
    WriteFile(dir / "bad.prn", stream);
    // Mode 2: three planes, C M Y.
    const Result check = RunInkband({"check", dir / "bad.prn", "--mode", "2"});
    EXPECT_EQ(check.code, 2);
    EXPECT_NE(check.err.find(Expected(c)), std::string::npos) << check.err;
    const Result fromStdin = RunInkband({"check", "-", "--mode", "2"}, std::string(stream.begin(), stream.end()));
    EXPECT_EQ(fromStdin.code, 2);
    EXPECT_NE(fromStdin.err.find("stdin: " + Expected(c)), std::string::npos) << fromStdin.err;
    const Result decode = RunInkband({"decode", dir / "bad.prn", "--mode", "2", "-o", dir / "p.png"});
    EXPECT_EQ(decode.code, 2);
    EXPECT_NE(decode.err.find(Expected(c)), std::string::npos) << decode.err;
    EXPECT_FALSE(Exists(dir / "p.png")) << "no preview of a malformed stream";
  }
}

// A stream that selects a plane the given mode's layout lacks is no stream
// of that mode; without --mode the same stream is read as the layout it names.
TEST(Malformed, APlaneOutsideTheGivenModesLayoutIsNamed) {
  TempDir dir;
  WriteFile(dir / "k.prn", Hex(kPage + "1B 28 4C 01 00 4B " + kBlankBlock));
  for (const char* command : {"check", "decode"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, dir / "k.prn", "--mode", "2"};
    if (std::string(command) == "decode") args.insert(args.end(), {"-o", dir / "p.png"});
    const Result r = RunInkband(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("not a stream of mode 2: it selects plane K (at byte 18 (0x12)), which layout 1 does not have; "
                         "it reads as mode 22 (layout 2: K 3/2)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(dir / "p.png"));
  }
  EXPECT_EQ(RunInkband({"check", dir / "k.prn"}).code, 0);
}

TEST(Malformed, AWellFormedStreamOfTheSamePiecesPasses) {
  TempDir dir;
  WriteFile(dir / "ok.prn", Hex(kPage + kSelect + "1B 28 46 0A 00 00 AA " + Repeat("80", 8) + kEmptyBlock + kEmptyBlock +
                                "1B 28 65 02 00 00 02"));
  const Result check = RunInkband({"check", dir / "ok.prn", "--mode", "2", "-v"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_NE(check.out.find("bands: 1 sent, 2 skipped in 1 skip command"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("ESC ( e  skip 2 bands"), std::string::npos) << check.out;
}

// A value the mode's planes can't hold: the stream is well-formed but not
// one of this mode, which check reports.
TEST(Malformed, ValuesAboveThePlanesLevelsFailTheCheck) {
  TempDir dir;
  // Mode 2 has C with three levels in 2 bits: the byte C0 is a pixel of 3.
  WriteFile(dir / "s.prn", Hex(kPage + kSelect + "1B 28 46 0A 00 00 C0 " + Repeat("80", 8) + kEmptyBlock + kEmptyBlock));
  const Result check = RunInkband({"check", dir / "s.prn", "--mode", "2"});
  EXPECT_EQ(check.code, 2);
  EXPECT_NE(check.err.find("1 pixels hold values that the planes of mode 2 can't (C 3/2, M 3/2, Y 2/1): plane C holds "
                           "the value 3, above its 3 levels; it reads as"),
            std::string::npos)
      << check.err;
  // Entry 1298 has C, M, Y of four levels: the same stream fits.
  EXPECT_EQ(RunInkband({"check", dir / "s.prn", "--mode", "1298"}).code, 0);
}

// Every cut and many single-byte changes of a real stream: the tool answers
// 0 or 2 with a reason, and never crashes (the sanitizers watch).
TEST(Malformed, NoInputCrashesTheTool) {
  TempDir dir;
  WritePngFile(dir / "in.png", TestPicture(40, 30, 3, 9));
  ASSERT_EQ(RunInkband({"encode", dir / "in.png", "--paper", "image", "--mode", "25", "-q", "-o", dir / "s.prn"}).code, 0);
  const Bytes good = ReadFile(dir / "s.prn");
  ASSERT_GT(good.size(), 100u);
  std::mt19937 rng(1234);
  std::vector<Bytes> inputs;
  for (size_t cut = 0; cut < good.size(); ++cut) inputs.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, static_cast<uint8_t>(rng())}) {
      Bytes b = good;
      b[i] = value;
      inputs.push_back(b);
    }
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    const Result r = RunInkband({"check", "-", "--mode", "25"}, std::string(inputs[k].begin(), inputs[k].end()));
    ASSERT_TRUE(r.code == 0 || r.code == 2) << "input " << k << ": " << r.err;
    if (r.code == 2) {
      ASSERT_TRUE(r.err.find("malformed stream at byte") != std::string::npos ||
                  r.err.find("hold values that the planes") != std::string::npos ||
                  r.err.find("not a stream of mode 25") != std::string::npos ||
                  r.err.find("stdin: empty") != std::string::npos)
          << "input " << k << ": " << r.err;
    }
  }
}

}  // namespace

namespace {

// The streaming scanner reads what the whole-buffer parser reads: the same
// events at the same offsets and the same first error, also when commands
// straddle its reads and when the input is cut or altered anywhere.
TEST(Malformed, TheStreamingScannerReadsWhatTheParserReads) {
  TempDir dir;
  WritePngFile(dir / "wide.png", TestPicture(2000, 400, 3, 31));
  ASSERT_EQ(RunInkband({"encode", dir / "wide.png", "--paper", "image", "--mode", "3051", "-q", "-o", dir / "big.prn"}).code, 0);
  const Bytes good = ReadFile(dir / "big.prn");
  ASSERT_GT(good.size(), size_t{1} << 18) << "longer than a few of the scanner's reads";
  std::mt19937 rng(77);
  std::vector<Bytes> inputs = {good};
  for (int k = 0; k < 6; ++k) {
    Bytes b = good;
    if (k % 2 == 0) {
      b.resize(rng() % b.size());
    } else {
      b[rng() % b.size()] = static_cast<uint8_t>(rng());
    }
    inputs.push_back(std::move(b));
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE("input " + std::to_string(k));
    const rd::ParseResult whole = rd::ParseStream(inputs[k]);
    WriteFile(dir / "s.prn", inputs[k]);
    std::FILE* f = std::fopen((dir / "s.prn").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    rd::EventScanner scanner(f);
    rd::Event event;
    size_t n = 0;
    bool same = true;
    while (scanner.Next(&event)) {
      same = same && n < whole.events.size() && event.offset == whole.events[n].offset &&
             event.kind == whole.events[n].kind && event.size == whole.events[n].size &&
             event.records.size() == whole.events[n].records.size();
      ++n;
    }
    std::fclose(f);
    EXPECT_TRUE(same);
    EXPECT_EQ(n, whole.events.size());
    EXPECT_EQ(scanner.error().reason, whole.error.reason);
    EXPECT_EQ(scanner.error().offset, whole.error.offset);
  }
}

}  // namespace
