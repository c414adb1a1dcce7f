// Reading the job settings: the 16-bit fields, their translation into table
// indices, and the job-level check behind OutputInitTwo.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "context/context.h"
#include "mode/mode.h"
#include "test_support.h"

using namespace inkband;
using inkband_test::Job;
using inkband_test::MakeSettings;
using inkband_test::SetField;
using inkband_test::Settings;

namespace {

TEST(ReadSettingsField, SignedLittleEndianAtAnyOffset) {
  // Odd offsets too: the record is read byte by byte, never as a struct.
  std::vector<uint8_t> bytes = {0xEE, 0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF, 0x01, 0x00};
  EXPECT_EQ(ReadSettingsField(bytes.data(), 1), 32767);
  EXPECT_EQ(ReadSettingsField(bytes.data(), 3), -32768);
  EXPECT_EQ(ReadSettingsField(bytes.data(), 5), -2);
  EXPECT_EQ(ReadSettingsField(bytes.data(), 7), 1);
  EXPECT_EQ(ReadSettingsField(bytes.data(), 0), -18);
}

// The one builder of settings records: every field at its offset, low byte
// first, read back as written (negative values too), and every other byte
// zero.
TEST(MakeSettingsRecord, EachFieldAtItsOffsetAndZerosElsewhere) {
  const format::SettingsCodes codes = {-2, 513, 1, -32768, 4, 32767, 2, 4960};
  const JobSettings record = format::MakeSettingsRecord(codes);
  const std::pair<int, int16_t> fields[] = {
      {INKBAND_SETTINGS_MEDIA_CODE, -2},       {INKBAND_SETTINGS_COLOR_MODE, 513},
      {INKBAND_SETTINGS_FORM_FEED_FLAG, 1},    {INKBAND_SETTINGS_GRADATION_CODE, -32768},
      {INKBAND_SETTINGS_INK_SET_CODE, 4},      {INKBAND_SETTINGS_COLOR_PLANES_ONLY, 32767},
      {INKBAND_SETTINGS_MEDIA_VARIANT, 2},     {INKBAND_SETTINGS_LINE_WIDTH, 4960},
  };
  std::vector<bool> written(sizeof record.bytes, false);
  for (const auto& [offset, value] : fields) {
    EXPECT_EQ(ReadSettingsField(record.bytes, offset), value) << "offset " << offset;
    written[static_cast<size_t>(offset)] = written[static_cast<size_t>(offset) + 1] = true;
  }
  for (size_t i = 0; i < sizeof record.bytes; ++i) {
    if (written[i]) continue;
    EXPECT_EQ(record.bytes[i], 0) << "byte " << i;
  }
}

// Each mode field, its offset, its accepted values with their index, and
// where the index lands in the key.
struct FieldMap {
  const char* name;
  int offset;
  std::map<int, int> indexOf;
  uint8_t ModeKey::*slot;
};

const std::vector<FieldMap>& Fields() {
  static const std::vector<FieldMap> fields = {
      {"mediaCode", INKBAND_SETTINGS_MEDIA_CODE,
       {{0, 0}, {7, 1}, {8, 2}, {72, 3}, {70, 4}, {71, 5}, {54, 6}, {68, 7},
        {28, 8}, {16, 9}, {27, 10}, {42, 11}, {51, 12}, {63, 13}, {50, 14}, {160, 15}},
       &ModeKey::mediaIndex},
      {"mediaVariant", INKBAND_SETTINGS_MEDIA_VARIANT, {{0, 0}, {1, 1}, {2, 2}}, &ModeKey::variantIndex},
      {"colorPlanesOnly", INKBAND_SETTINGS_COLOR_PLANES_ONLY, {{0, 0}, {1, 1}}, &ModeKey::colorPlanesIndex},
      {"inkSetCode", INKBAND_SETTINGS_INK_SET_CODE, {{1, 0}, {2, 1}, {4, 2}}, &ModeKey::inkSetIndex},
      {"colorMode", INKBAND_SETTINGS_COLOR_MODE, {{0, 0}, {1, 1}, {2, 2}}, &ModeKey::colorModeIndex},
      {"gradationCode", INKBAND_SETTINGS_GRADATION_CODE, {{15, 0}, {10, 1}, {5, 2}, {0, 3}},
       &ModeKey::gradationIndex},
  };
  return fields;
}

TEST(DecodeSettings, EveryValueOfEveryModeField) {
  // Sweep all 65536 values of one field with the others at their defaults
  // (every index 0): only the listed values decode, each to its index, and
  // only that field's index moves.
  for (const FieldMap& field : Fields()) {
    SCOPED_TRACE(field.name);
    JobSettings settings = MakeSettings({});
    int decoded = 0;
    for (int v = -32768; v <= 32767; ++v) {
      SetField(settings, field.offset, int16_t(v));
      ModeKey key;
      std::memset(&key, 0xCC, sizeof key);
      const bool ok = DecodeSettings(settings.bytes, &key);
      const auto it = field.indexOf.find(v);
      ASSERT_EQ(ok, it != field.indexOf.end()) << "value " << v;
      if (!ok) continue;
      ++decoded;
      ModeKey want{};
      want.*field.slot = uint8_t(it->second);
      ASSERT_EQ(std::memcmp(&key, &want, sizeof key), 0) << "value " << v;
    }
    EXPECT_EQ(decoded, int(field.indexOf.size()));
  }
}

TEST(DecodeSettings, ReadsNothingButTheModeFields) {
  // Every byte outside the six mode fields set to 0xFF: the same key.
  JobSettings settings;
  std::memset(&settings, 0xFF, sizeof settings);
  const Settings s{50, 1, 0, 0, 4, 1, 0, 100};
  const JobSettings clean = MakeSettings(s);
  for (const FieldMap& field : Fields()) {
    settings.bytes[field.offset] = clean.bytes[field.offset];
    settings.bytes[field.offset + 1] = clean.bytes[field.offset + 1];
  }
  ModeKey a{}, b{};
  ASSERT_TRUE(DecodeSettings(settings.bytes, &a));
  ASSERT_TRUE(DecodeSettings(clean.bytes, &b));
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(EntryNumber(a), 14 * 216 + 36 + 2 * 12 + 4 + 3);
}

TEST(AcceptJobSettings, SizeCheckComesBeforeFormFeedMode) {
  // A wrong size leaves formFeedMode alone; a key without print mode still
  // sets it, and only formFeedFlag 1 means form-feed mode.
  Settings noMode;
  noMode.gradationCode = 0;  // gradation 0 only on media 50
  Settings feed = noMode;
  feed.formFeedFlag = 1;
  Settings two = feed;
  two.formFeedFlag = 2;
  Settings good;
  good.formFeedFlag = 1;
  const struct {
    const char* name;
    Settings settings;
    int32_t size;
    int16_t modeBefore;
    StatusWord status;
    int16_t modeAfter;
  } cases[] = {
      {"wrong size, flag 1", feed, 533, 0, StatusRefused, 0},
      {"wrong size, flag 0", noMode, 0, 1, StatusRefused, 1},
      {"no print mode, flag 1", feed, 534, 0, StatusRefused, 1},
      {"no print mode, flag 0", noMode, 534, 1, StatusRefused, 0},
      {"no print mode, flag 2", two, 534, 1, StatusRefused, 0},
      {"accepted, flag 1, high bits of size ignored", good, 534 + 0x30000, 0, StatusOk, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    OutputContext* ctx = job.context();
    ctx->formFeedMode = c.modeBefore;
    const JobSettings settings = MakeSettings(c.settings);
    EXPECT_EQ(AcceptJobSettings(ctx, settings.bytes, c.size), c.status);
    EXPECT_EQ(ctx->formFeedMode, c.modeAfter);
  }
}

}  // namespace
