/*
 * Predicts the status of a lifecycle call by looking up the current state number in one transition
 * table. Check only looks; Commit moves the state, and it runs after the other tests, so a refused
 * call leaves the state alone, except for the form-feed switch in InitTwo. The order of tests
 * inside a method matters, since the first that fails decides the status. A successful page setup
 * stores the shape and width that Produce checks lines against.
 */
#include "status_model.h"

#include "format.h"

namespace inkband_fuzz {
namespace {

// The transitions both tables allow, read by state: (state, operation) ->
// next state. Operations that no export performs are left out.
struct Transition {
  int from;
  Op op;
  int to;
};

// clang-format off
constexpr Transition kTransitions[] = {
  {1, Op::kInitTwo, 2},                                             // Opened
  {2, Op::kInitPart, 3},                                            // JobReady
  {3, Op::kProduce, 4},  {3, Op::kFlush, 7},                        // PageReady
  {4, Op::kComplete, 3},                                            // ProducePending
  {5, Op::kComplete, 6},                                            // PreFlushPending
  {6, Op::kFlush, 7},                                               // PreFlushDone
  {7, Op::kComplete, 2},                                            // FlushPending
  {9, Op::kInitTwo, 10},                                            // FeedOpened
  {10, Op::kInitPart, 11}, {10, Op::kFlush, 16},                    // FeedJobReady
  {11, Op::kProduce, 12}, {11, Op::kFormFeed, 15},                  // FeedPageReady
  {12, Op::kComplete, 11},                                          // FeedProducePending
  {13, Op::kComplete, 14},                                          // PreFeedPending
  {14, Op::kFormFeed, 15},                                          // PreFeedDone
  {15, Op::kComplete, 10},                                          // FormFeedPending
  {16, Op::kComplete, 19},                                          // FeedFlushPending
  {17, Op::kComplete, 18},                                          // FeedPreFlushPending
  {18, Op::kFlush, 16},                                             // FeedPreFlushDone
};
// clang-format on

constexpr int kSettingsSize = 534;
constexpr int32_t kMaxBlockLength = 0xFFFF;
constexpr int kBlockHeader = inkband::format::kBlockHeaderSize;

// Only the low five bits hold the depth, and a depth of zero reads as 4: 0x22 gives 2, while 0x20
// gives 4.
int BitsOf(uint16_t bitsPerPixel) {
  const int bits = bitsPerPixel & 0x1F;
  return bits == 0 ? 4 : bits;
}

// The largest raster block a plane of `bits` bits per pixel can make on a
// page `lineWidth` pixels wide, from the line buffer's size.
int64_t WorstBlock(int32_t lineWidth, int bits, int linesPerBand) {
  const int64_t buffer = inkband::format::LineBufferBytes(lineWidth, bits);
  return kBlockHeader + int64_t{linesPerBand} * inkband::format::LineRecordBound(static_cast<int32_t>(buffer));
}

bool SameShape(const inkband::PrintModeEntry& a, const inkband::PrintModeEntry& b) {
  if (a.layout != b.layout || a.linesPerBand != b.linesPerBand || a.packingKind != b.packingKind) return false;
  for (int i = 0; i < 4; ++i) {
    if (a.planeFormats[i].levels != b.planeFormats[i].levels ||
        a.planeFormats[i].bitsPerPixel != b.planeFormats[i].bitsPerPixel) {
      return false;
    }
  }
  return true;
}

}  // namespace

int16_t SettingsField(const JobSettings& settings, int offset) {
  // The low byte comes first, and the cast restores the sign: bytes 0xFF 0xFF read as -1. offset +
  // 1 must still lie inside the record.
  return static_cast<int16_t>(settings.bytes[offset] | (settings.bytes[offset + 1] << 8));
}

bool ShapeOfSettings(const JobSettings& settings, PageShape* shape) {
  inkband::ModeKey key;
  if (!inkband::DecodeSettings(settings.bytes, &key) || inkband::ProbeMode(key) == 0) return false;
  const inkband::PrintModeEntry& mode = inkband::LookupMode(key);
  *shape = PageShape{};
  shape->mode = &mode;
  shape->layout = mode.layout;
  shape->inputPlanes = inkband::format::InputPlanesOf(mode.layout);
  shape->outputPlanes = inkband::format::OutputPlanesOf(mode.layout);
  for (int i = 0; i < shape->inputPlanes; ++i) shape->inputBits[i] = BitsOf(mode.planeFormats[i].bitsPerPixel);
  return true;
}

// Assigning a fresh model drops what an earlier job left and puts state_ back to 1, the only state
// InitTwo accepts.
void StatusModel::Open() { *this = StatusModel{}; open_ = true; }

StatusWord StatusModel::Check(Op op) const {
  for (const Transition& t : kTransitions) {
    if (t.from == state_ && t.op == op) return StatusOk;
  }
  // Form feeds are never allowed by the normal table: a lifecycle error.
  if (!feedTable_ && op == Op::kFormFeed) return StatusLifecycleError;
  return StatusNotAllowed;
}

void StatusModel::Commit(Op op) {
  // A pair missing from the table changes nothing, so callers run Check first or, as InitTwo does,
  // test the state themselves.
  for (const Transition& t : kTransitions) {
    if (t.from == state_ && t.op == op) {
      state_ = t.to;
      return;
    }
  }
}

bool StatusModel::pageReady() const { return state_ == 3 || state_ == 11; }

StatusWord StatusModel::InitTwo(const JobSettings* settings, int32_t size) {
  if (settings == nullptr) return StatusRefused;
  // Once per context: only the first state takes job settings. The table
  // switch comes first and stays whatever follows.
  if (state_ != 1) return StatusLifecycleError;
  const bool feed = SettingsField(*settings, INKBAND_SETTINGS_FORM_FEED_FLAG) == 1;
  if (feed) {
    // State 9 starts the form-feed half of the table. A refusal further down leaves it there, so a
    // second InitTwo fails the state test above.
    state_ = 9;
    // Kept apart from formFeedMode_, which a wrong size leaves false; Check picks its refusal
    // status by this flag.
    feedTable_ = true;
  }
  // Only the low 16 bits count: 66070 is 65536 + 534 and passes.
  if ((size & 0xFFFF) != kSettingsSize) return StatusRefused;
  formFeedMode_ = feed;
  PageShape shape;
  if (!ShapeOfSettings(*settings, &shape)) return StatusRefused;
  Commit(Op::kInitTwo);
  return StatusOk;
}

StatusWord StatusModel::InitPart(const JobSettings* settings, bool failed) {
  if (settings == nullptr) return StatusRefused;
  const StatusWord allowed = Check(Op::kInitPart);
  if (allowed != StatusOk) return allowed;
  PageShape shape;
  if (!ShapeOfSettings(*settings, &shape)) return StatusRefused;
  const int32_t lineWidth = SettingsField(*settings, INKBAND_SETTINGS_LINE_WIDTH);
  if (lineWidth < 0) return StatusRefused;

  // The comparison is with job_ and pageWidth_, which belong to the page that made the buffers.
  // pageWidth_ stays as it is: after a first page of 1000 pixels, a later one set up with 600
  // still admits lines up to 1000.
  if (formFeedMode_ && buffersKept_) {
    // A later page of a form-feed job keeps the first page's buffers.
    if (!SameShape(*job_.mode, *shape.mode) || lineWidth > pageWidth_) return StatusRefused;
    page_ = shape;
    lastLine_ = -1;
    Commit(Op::kInitPart);
    return StatusOk;
  }
  for (int p = 0; p < shape.outputPlanes; ++p) {
    // Layout 4 makes two 4-bit output planes from each input plane, so p can't index inputBits
    // there; the other layouts take the depth of the input plane with the same index.
    const int bits = shape.layout == 4 ? 4 : shape.inputBits[p];
    if (WorstBlock(lineWidth, bits, shape.mode->linesPerBand) > kMaxBlockLength) return StatusRefused;
  }
  // Comes after the refusals, so an invalid call is refused even when an allocation failed.
  // Nothing is stored yet, so the call can be repeated.
  if (failed) return StatusNoMemory;
  buffersKept_ = true;
  job_ = shape;
  page_ = shape;
  pageWidth_ = lineWidth;
  lastLine_ = -1;
  Commit(Op::kInitPart);
  return StatusOk;
}

bool StatusModel::LineAdmitted(const RasterLine& line) const {
  for (int i = 0; i < page_.inputPlanes; ++i) {
    const PlaneLine& plane = line.planeLines[i];
    if (plane.data == nullptr || plane.left == plane.width) continue;
    // width itself may exceed the page; only the end of the range counts. With width 100, left 10
    // and right 20 the end is 80, which fits a page 80 pixels wide. An empty range, end == left,
    // is admitted.
    const int end = plane.width - plane.right;
    if (plane.left < 0 || plane.right < 0 || end < plane.left || end > pageWidth_) return false;
  }
  return true;
}

StatusWord StatusModel::Produce(const RasterLine* line, bool nullList, bool failed) {
  if (line == nullptr || nullList) return StatusRefused;
  const StatusWord allowed = Check(Op::kProduce);
  if (allowed != StatusOk) return allowed;
  if (line->lineNumber < 0 || line->lineNumber <= lastLine_) return StatusRefused;
  if (!LineAdmitted(*line)) return StatusRefused;
  if (failed) return StatusNoMemory;
  lastLine_ = line->lineNumber;
  Commit(Op::kProduce);
  return StatusOk;
}

StatusWord StatusModel::Complete() {
  const StatusWord allowed = Check(Op::kComplete);
  if (allowed != StatusOk) return allowed;
  Commit(Op::kComplete);
  return StatusOk;
}

StatusWord StatusModel::Flush(bool nullList, bool failed) {
  if (nullList) return StatusRefused;
  // A ready page can flush in the normal table (state 3) but not in the form-feed one (state 11),
  // where the flush waits for state 10, with no page open.
  const StatusWord allowed = Check(Op::kFlush);
  if (allowed != StatusOk) return allowed;
  if (failed) return StatusNoMemory;
  Commit(Op::kFlush);
  return StatusOk;
}

StatusWord StatusModel::FormFeed(bool nullList, bool failed) {
  if (nullList) return StatusRefused;
  const StatusWord allowed = Check(Op::kFormFeed);
  if (allowed != StatusOk) return allowed;
  if (!formFeedMode_) return StatusRefused;
  if (failed) return StatusNoMemory;
  Commit(Op::kFormFeed);
  return StatusOk;
}

}  // namespace inkband_fuzz
