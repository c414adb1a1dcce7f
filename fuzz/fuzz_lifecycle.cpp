// fuzz_lifecycle: the input bytes drive the exports the way a careless
// printer driver might: settings with fields out of range, line numbers
// negative, repeated or near 2^31, plane lines outside the contract, calls
// out of order, allocations that fail, both modes of operation.
//
// Oracles, each ending the run with abort():
//  - every status is the one the status model predicts for the call;
//  - a refused call writes nothing through `list`, leaves the caller's line
//    bytes alone, allocates nothing, and a list handed out stays unchanged
//    until its completion;
//  - every job's stream parses and rebuilds to the lines the pixel model
//    predicts for the accepted calls;
//  - the same calls without the refused ones (a refused OutputInitTwo's own
//    table switch aside) give the same statuses and the same bytes;
//  - nothing stays allocated after OutputClose.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format.h"
#include "fuzz_input.h"
#include "line_patterns.h"
#include "simd_level.h"
#include "inkband/output.h"
#include "platform/platform.h"
#include "status_model.h"
#include "stream_model.h"

namespace {

using namespace inkband_fuzz;
namespace seam = inkband::seam;

constexpr size_t kMaxInputSize = 4096;
constexpr size_t kMaxCalls = 96;
// Upper bound on the entry count of an accepted list. The skip gaps in PickLineNumber are sized to
// land on both sides of it.
constexpr int kMaxEntries = 88;

// Arguments are evaluated even when the check holds, so they must be valid in both cases. The
// attribute lets the compiler check them against the format string.
__attribute__((format(printf, 2, 3))) void Require(bool ok, const char* format, ...) {
  if (ok) return;
  std::va_list args;
  va_start(args, format);
  std::fputs("fuzz_lifecycle: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// --- Settings ---------------------------------------------------------------

using inkband::format::kMediaCodes;
// A reference rather than a pointer keeps the array type, which the range loops in PrintModes and
// the deduction of N in PickCode both need.
constexpr const auto& kVariantCodes = inkband::format::kMediaVariantCodes;
constexpr const auto& kColorPlanesCodes = inkband::format::kColorPlanesOnlyCodes;
using inkband::format::kColorModeCodes;
using inkband::format::kGradationCodes;
using inkband::format::kInkSetCodes;

// Widths where buffer sizes, PackBits limits and the block bound change.
constexpr int16_t kSpecialWidths[] = {0,    1,    2,     3,     7,     8,     9,     15,    16,   17,
                                      31,   63,   64,    127,   128,   129,   255,   256,   1000, 1016,
                                      1017, 4800, 16122, 16123, 32244, 32245, 32767, -1,    -32768};

// Rewrites one field of a record (the settings of the last call with
// another width or flag).
void SetField(JobSettings& s, int offset, int16_t value) { OutputSetSettingsField(&s, offset, value); }

// The positional initializers in PrintModes and PickSettings depend on this field order. All
// fields have the same type, so a swapped pair would still compile and quietly select other modes.
struct ModeCodes {
  int16_t media, variant, colorPlanes, inkSet, colorMode, gradation;
};

// A whole record: the mode's codes, a width and a form-feed flag.
JobSettings RecordOf(const ModeCodes& c, int16_t lineWidth, int16_t formFeedFlag) {
  // The record maker takes the codes in another order than ModeCodes declares them, so each one is
  // named here instead of being passed through by position.
  return inkband::format::MakeSettingsRecord(
      {c.media, c.colorMode, formFeedFlag, c.gradation, c.inkSet, c.colorPlanes, c.variant, lineWidth});
}

// Every combination of codes that has a print mode, in code-table order.
const std::vector<ModeCodes>& PrintModes() {
  // Built on the first use and kept for the life of the process. PickSettings uses a number from
  // the input as an index into this list, so changing the order of the loops or of the code tables
  // changes what a saved input means.
  static const std::vector<ModeCodes> modes = [] {
    std::vector<ModeCodes> found;
    for (int16_t media : kMediaCodes)
      for (int16_t variant : kVariantCodes)
        for (int16_t planes : kColorPlanesCodes)
          for (int16_t ink : kInkSetCodes)
            for (int16_t mode : kColorModeCodes)
              for (int16_t gradation : kGradationCodes) {
                const ModeCodes codes{media, variant, planes, ink, mode, gradation};
                const JobSettings s = RecordOf(codes, 0, 0);
                PageShape shape;
                // Width 0 and flag 0 are the same for every combination, so only the codes decide
                // which ones get into the list.
                if (ShapeOfSettings(s, &shape)) found.push_back(codes);
              }
    return found;
  }();
  return modes;
}

// 224 of the 256 byte values choose a code from the table. The other 32 read a further 16-bit
// value, which may be no code at all.
template <size_t N>
int16_t PickCode(FuzzInput& in, const int16_t (&codes)[N]) {
  const uint8_t b = in.Byte();
  if (b < 224) return codes[b % N];
  return in.I16();
}

// Half the byte values give widths up to 200, which keeps lines short enough for an input to fill
// several of them. A byte from 128 to 191 indexes the special widths modulo their 29 entries: 128
// gives index 12, which is width 64, and 145 gives index 0, which is width 0.
int16_t PickWidth(FuzzInput& in) {
  const uint8_t b = in.Byte();
  if (b < 128) return static_cast<int16_t>(in.Range(1, 200));
  if (b < 192) return kSpecialWidths[b % (sizeof kSpecialWidths / sizeof kSpecialWidths[0])];
  if (b < 248) return static_cast<int16_t>(in.Range(1, 4096));
  return in.I16();
}

// Besides the plain 0 and 1 this yields 2 and 257. The low byte of 257 is 1, so a comparison that
// looked at one byte only would take it for flag 1.
int16_t PickFlag(FuzzInput& in) {
  const uint8_t b = in.Byte() % 16;
  if (b < 10) return 0;
  if (b < 14) return 1;
  return b == 14 ? 2 : 257;
}

// --- Calls ------------------------------------------------------------------

enum class Kind : uint8_t {
  // The values index kKindNames, so both lists must keep the same order.
  kOpen, kClose, kInitTwo, kInitPart, kProduce, kComplete, kFlush, kFormFeed, kPlaceholder, kArmFailure
};
// kNullHandle passes a null pointer as the handle, while kNullVariable passes the address of a
// variable that holds null.
enum class Target : uint8_t { kContext, kNullHandle, kNullVariable };

// `null` only decides whether a null pointer is passed. The bytes are allocated either way, and a
// null plane's stay zero.
struct PlaneInput {
  bool null = false;
  int16_t width = 0, left = 0, right = 0;
  Bytes bytes;
};

// One concrete call, with everything it passes, so that it can be replayed.
struct Call {
  // The defaults matter, because Next sets only the fields its operation needs and leaves the
  // others as they are here.
  Kind kind = Kind::kComplete;
  Target target = Target::kContext;
  JobSettings settings{};
  bool nullSettings = false;
  int32_t size = INKBAND_SETTINGS_SIZE;
  int32_t lineNumber = 0;
  std::vector<PlaneInput> planes;  // the RasterLine holds exactly these entries
  bool nullLine = false;
  bool nullList = false;
  int32_t feedLines = 0;
  int placeholder = 0;
  // Counted from the moment of arming: 1 means the very next allocation.
  long failAt = 0;
  intptr_t reserved = 0;
};

// `allocations` is the change of the allocation counter across the call. RunOne also uses it to
// tell whether an armed failure fell inside the call.
struct Outcome {
  StatusWord status = StatusOk;
  Bytes bytes;  // what an accepted producing call listed
  long allocations = 0;
};

bool IsProducing(Kind k) { return k == Kind::kProduce || k == Kind::kFlush || k == Kind::kFormFeed; }

// Callers add in 64 bits and clamp afterwards, so sums beyond the 32-bit range end at its limit
// instead of overflowing.
int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int16_t Clamp16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// The shift turns a pixel index into a byte index: 1 bit per pixel puts 8 pixels in a byte (shift
// 3), 2 bits put 4 (shift 2), and any other value is treated as 4 bits, 2 pixels (shift 1).
int ShiftOfBits(int bits) { return bits == 1 ? 3 : bits == 2 ? 2 : 1; }

// Bytes 0 through the last byte of the line's byte range: all the module
// may touch of a caller's line, and all the caller has to provide.
size_t CallerBytes(const PlaneInput& p, int shift) {
  // The left margin plays no part, because the buffer starts at byte 0 whatever is skipped. Width
  // 64 with right margin 0 at shift 3 gives (63 >> 3) + 1 = 8 bytes. An empty or negative range
  // still gets one byte, so that the plane's pointer is not null by accident.
  const int end = p.width - p.right;
  if (end <= 0) return 1;
  return static_cast<size_t>(((end - 1) >> shift) + 1);
}

// --- Decoding calls from the input ------------------------------------------

class Decoder {
 public:
  // PickSettings may reuse the previous settings on its very first call, so a record with a valid
  // mode has to be there from the start.
  explicit Decoder(FuzzInput& in) : in_(in) {
    settings_ = RecordOf(PrintModes()[0], 64, 0);
  }

  // Appends the calls of the next operation; false at the end of the input.
  bool Next(const StatusModel& model, std::vector<Call>* out) {
    // One byte selects the operation by range, and the position within the range selects its
    // variant. One operation may append several calls. The model supplies the last line number and
    // the page, so it must already reflect every call decoded before.
    if (in_.empty()) return false;
    const uint8_t op = in_.Byte();
    Call call;
    if (op < 16) {
      Call close;
      close.kind = Kind::kClose;
      call.kind = Kind::kOpen;
      // Except for the null-handle variant, a close goes first, so that the open starts from an
      // empty variable and the finished job gets checked.
      if (op == 15) {
        call.target = Target::kNullHandle;
      } else {
        out->push_back(close);
      }
      out->push_back(call);
    } else if (op < 32) {
      call.kind = Kind::kInitTwo;
      call.settings = PickSettings();
      const int sub = op - 16;
      if (sub == 12) call.size = PickSize();
      // Adding 0x10000 leaves the low 16 bits as they were, so a size compared after truncation to
      // 16 bits would wrongly match.
      if (sub == 13) call.size = INKBAND_SETTINGS_SIZE + 0x10000;
      if (sub == 14) call.nullSettings = true;
      if (sub == 15) call.size = in_.I32();
      out->push_back(call);
    } else if (op < 56) {
      call.kind = Kind::kInitPart;
      call.settings = PickSettings();
      // Operations 54 and 55 pass null. The settings are picked all the same, so the input is
      // consumed alike and the decoder's remembered settings still change.
      call.nullSettings = op - 32 >= 22;
      out->push_back(call);
    } else if (op < 136) {
      // Variants 0 to 63 are followed by a completion, 64 to 71 leave the list pending, 72 to 75
      // pass no line and 76 to 79 pass no list pointer. The line is decoded for all of them.
      const int sub = op - 56;
      MakeLine(model, &call);
      call.nullLine = sub >= 72 && sub < 76;
      call.nullList = sub >= 76;
      out->push_back(call);
      if (sub < 64) out->push_back(Complete());
    } else if (op < 184) {
      out->push_back(Complete());
    } else if (op < 216) {
      // Both kinds share one split of 16: 0 to 11 with a completion, 12 and 13 without one, 14 and
      // 15 with a null list pointer.
      const int sub = (op - 184) % 16;
      call.kind = op < 200 ? Kind::kFlush : Kind::kFormFeed;
      if (call.kind == Kind::kFormFeed) call.feedLines = PickFeedLines(model.lastLine());
      call.nullList = sub >= 14;
      out->push_back(call);
      if (sub < 12) out->push_back(Complete());
    } else if (op < 224) {
      // A close with no open after it, so the calls that follow meet a variable without a job
      // until a later operation opens one.
      call.kind = Kind::kClose;
      out->push_back(call);
    } else if (op < 232) {
      call.kind = Kind::kPlaceholder;
      call.placeholder = (op - 224) % 6;
      out->push_back(call);
    } else if (op < 240) {
      call.kind = Kind::kArmFailure;
      call.failAt = static_cast<long>(in_.Range(1, 24));
      out->push_back(call);
    } else {
      // Any export on a null handle, or on a variable that holds null.
      static constexpr Kind kExports[8] = {Kind::kInitTwo, Kind::kInitPart, Kind::kProduce, Kind::kComplete,
                                          Kind::kFlush,   Kind::kFormFeed, Kind::kClose,   Kind::kOpen};
      call.kind = kExports[in_.Byte() % 8];
      // An open never gets the null variable: it could succeed there and leave a job in a local of
      // Executor::Run that nothing closes.
      call.target = op < 248 || call.kind == Kind::kOpen ? Target::kNullHandle : Target::kNullVariable;
      call.settings = settings_;
      if (call.kind == Kind::kProduce) MakeLine(model, &call);
      out->push_back(call);
    }
    return true;
  }

 private:
  Call Complete() {
    Call c;
    c.kind = Kind::kComplete;
    c.reserved = static_cast<intptr_t>(in_.Byte()) - 128;
    return c;
  }

  JobSettings PickSettings() {
    const uint8_t b = in_.Byte();
    if (b < 112) {
      const std::vector<ModeCodes>& modes = PrintModes();
      // The input is read in this order: the mode, the width, the flag.
      const ModeCodes& codes = modes[static_cast<size_t>(in_.Range(0, static_cast<int64_t>(modes.size()) - 1))];
      // The width goes through a local because C++ leaves the evaluation order of function
      // arguments open. Two reads inside one argument list could swap between compilers and change
      // the meaning of an input.
      const int16_t width = PickWidth(in_);
      settings_ = RecordOf(codes, width, PickFlag(in_));
    } else if (b < 208) {
      // The settings of the last call, perhaps with another width or flag.
      const uint8_t change = in_.Byte();
      // The change is made in the remembered record, so later calls that reuse it see the edits
      // add up.
      if (change & 1) SetField(settings_, INKBAND_SETTINGS_LINE_WIDTH, PickWidth(in_));
      if (change & 2) SetField(settings_, INKBAND_SETTINGS_FORM_FEED_FLAG, PickFlag(in_));
    } else {
      // Braced initializers are evaluated from left to right, so these six reads have a fixed
      // order, which function arguments would not give.
      const ModeCodes codes{PickCode(in_, kMediaCodes),     PickCode(in_, kVariantCodes),
                            PickCode(in_, kColorPlanesCodes), PickCode(in_, kInkSetCodes),
                            PickCode(in_, kColorModeCodes), PickCode(in_, kGradationCodes)};
      const int16_t width = PickWidth(in_);
      settings_ = RecordOf(codes, width, PickFlag(in_));
    }
    return settings_;
  }

  int32_t PickSize() {
    // 533 and 535 are the neighbours of 534, and 1068 is its double. 534 + 0x20000 and 534 -
    // 0x10000 have the same low 16 bits as 534, but the full values differ.
    static constexpr int32_t kSizes[] = {0, 1, 533, 535, 1068, -534, -1, 0x7FFFFFFF, 534 + 0x20000, 534 - 0x10000};
    return kSizes[in_.Byte() % (sizeof kSizes / sizeof kSizes[0])];
  }

  // Mostly moves forward by 1 to 4 lines, with rarer long gaps, values near the 32-bit maximum,
  // repeats, steps back and negatives. The gap counted in skip commands is a multiple of 8 * 32767
  // = 262136 lines. The factor runs from 78 to 92, so it passes kMaxEntries: 88 gives 23067968
  // lines.
  int32_t PickLineNumber(int32_t last) {
    const uint8_t b = in_.Byte();
    const int64_t l = last;
    if (b < 120) return Clamp32(l + 1 + in_.Range(0, 3));
    if (b < 160) return Clamp32(l + in_.Range(2, 300));
    if (b < 176) return Clamp32(l + in_.Range(256, 1 << 20));
    if (b < 184) return Clamp32(INT32_MAX - in_.Range(0, 4096));
    // A gap of about as many skip commands as the list has entries.
    if (b < 192) return Clamp32(l + int64_t{8} * 32767 * in_.Range(78, 92) + in_.Range(0, 7));
    if (b < 200) return Clamp32(100000000 + in_.Range(0, 65535));
    if (b < 216) return Clamp32(l - in_.Range(0, 3));
    if (b < 232) return Clamp32(-in_.Range(1, 65535));
    if (b < 240) return INT32_MIN;
    return in_.I32();
  }

  int32_t PickFeedLines(int32_t last) {
    const uint8_t b = in_.Byte();
    // A negative last line counts as 0, so the near and rounded choices below stay around the top
    // of the page.
    const int64_t l = last < 0 ? 0 : last;
    if (b < 128) return Clamp32(l + in_.Range(-10, 10));
    if (b < 160) return Clamp32((l / 8 + in_.Range(0, 2)) * 8);
    if (b < 176) return 0;
    if (b < 192) return Clamp32(-in_.Range(1, 1000));
    if (b < 208) return INT32_MAX;
    if (b < 216) return INT32_MIN;
    return in_.I32();
  }

  void MakeLine(const StatusModel& model, Call* call) {
    call->kind = Kind::kProduce;
    call->lineNumber = PickLineNumber(model.lastLine());
    const bool ready = model.pageReady();
    const PageShape& page = model.page();
    // With a page set up, the line has just the planes the page takes. Otherwise the call is bound
    // to be refused, and 1 to 4 planes of nominal width 64 will do.
    const int count = ready ? page.inputPlanes : static_cast<int>(in_.Range(1, 4));
    const int16_t w = Clamp16(ready ? model.pageWidth() : 64);
    PlaneInput previous{false, w, 0, 0, {}};
    for (int d = 0; d < count; ++d) {
      PlaneInput p{false, w, 0, 0, {}};
      const uint8_t g = in_.Byte();
      // Nothing to change: the plane keeps the full width without margins.
      if (g < 120) {
      } else if (g < 170) {
        // The right margin is limited by what the left one leaves, so together they never exceed
        // the width.
        p.left = static_cast<int16_t>(in_.Range(0, w < 0 ? 0 : w));
        p.right = static_cast<int16_t>(in_.Range(0, w - p.left < 0 ? 0 : w - p.left));
      } else if (g < 185) {
        p.null = true;
      } else if (g < 195) {
        // The left margin covers the whole line, and the right one may overlap it by up to 16
        // pixels, so no pixel remains.
        p.left = w;
        p.right = static_cast<int16_t>(in_.Range(0, 16));
      } else if (g < 200) {
        // Copies the width, margins and null flag of the plane before. The bytes are made anew
        // below, so the two planes can differ in content.
        p = previous;
        p.bytes.clear();
      } else {
        // Planes with odd widths or margins. Case 2 makes the margins overlap by 1 to 10 pixels:
        // with width 64 and left 40, right becomes 25 to 34. Case 4 widens the plane and its right
        // margin by the same k, so the range still ends at the page width, while case 3 widens the
        // plane alone. The default margin covers the whole line.
        switch ((g - 200) % 7) {
          case 0: p.left = Clamp16(-in_.Range(1, 100)); break;
          case 1: p.right = Clamp16(-in_.Range(1, 100)); break;
          case 2:
            p.left = Clamp16(in_.Range(1, w + 1));
            p.right = Clamp16(int64_t{w} - p.left + in_.Range(1, 10));
            break;
          case 3: p.width = Clamp16(int64_t{w} + in_.Range(1, 64)); break;
          case 4: {
            const int16_t k = static_cast<int16_t>(in_.Range(1, 64));
            p.width = Clamp16(int64_t{w} + k);
            p.right = k;
            break;
          }
          case 5:
            p.width = in_.I16();
            p.left = in_.I16();
            p.right = in_.I16();
            break;
          default: p.right = w; break;
        }
      }
      const int shift = ready ? ShiftOfBits(page.inputBits[d]) : 1;
      // Sized only once width and margins are final, since both decide how many bytes the caller
      // must provide.
      p.bytes.assign(CallerBytes(p, shift), 0);
      if (!p.null) FillLine(in_, &p.bytes);
      // Has to come before the move, which leaves p without its bytes.
      previous = p;
      call->planes.push_back(std::move(p));
    }
  }

  FuzzInput& in_;
  JobSettings settings_{};
};

// --- Running calls ----------------------------------------------------------

Bytes ListBytes(const OutputList* list) {
  Bytes all;
  // Follows the data pointers at the time of the call, so the job that owns the list must still be
  // open.
  for (int i = 0; i < list->count; ++i) {
    const OutputEntry& e = list->entries[i];
    all.insert(all.end(), e.data, e.data + e.length);
  }
  return all;
}

// Runs calls on one job variable and checks what must hold for every call,
// whatever its status.
class Executor {
 public:
  ~Executor() { OutputClose(&ctx_); }

  Outcome Run(const Call& call, bool mayWriteLines) {
    OutputContext* nullVariable = nullptr;
    OutputContext** handle = call.target == Target::kContext      ? &ctx_
                             : call.target == Target::kNullHandle ? nullptr
                                                                  : &nullVariable;
    Outcome out;
    // Both counters are read before the call, because the checks after it work on differences:
    // attempts made and blocks still held.
    const long allocationsBefore = seam::AllocationCount();
    const long liveBefore = seam::LiveBlocks();
    switch (call.kind) {
      case Kind::kOpen:
        out.status = OutputOpen(handle);
        if (handle != nullptr) {
          Require((out.status == StatusOpened) == (*handle != nullptr), "open status and variable disagree");
        }
        break;
      case Kind::kClose:
        // Must come before the close, since the pending list belongs to the job and cannot be read
        // once that is gone.
        if (handle == &ctx_) CheckPending();
        OutputClose(handle);
        if (handle != nullptr) Require(*handle == nullptr, "close leaves the variable set");
        if (handle == &ctx_) pending_ = nullptr;
        break;
      case Kind::kInitTwo:
        out.status = OutputInitTwo(handle, call.nullSettings ? nullptr : &call.settings, call.size);
        break;
      case Kind::kInitPart:
        out.status = OutputInitPart(handle, call.nullSettings ? nullptr : &call.settings);
        break;
      case Kind::kComplete:
        if (handle == &ctx_) CheckPending();
        out.status = OutputCompleteThree(handle, call.reserved);
        // Only an accepted completion ends the promise. After a refused one the list is still
        // pending and goes on being compared.
        if (handle == &ctx_ && out.status == StatusOk) pending_ = nullptr;
        break;
      case Kind::kPlaceholder: {
        void* a = handle;
        void* b = ctx_;
        // The element types select the two-argument and three-argument forms. The arguments
        // include the live job and its variable, and the call must be refused even so.
        static constexpr StatusWord (*kTwo[])(void*, void*) = {OutputInit, OutputFlush, OutputComplete};
        static constexpr StatusWord (*kThree[])(void*, void*, void*) = {OutputProduce, OutputProduceTwo,
                                                                        OutputFormFeed};
        out.status = call.placeholder < 3 ? kTwo[call.placeholder](a, b) : kThree[call.placeholder - 3](a, b, a);
        Require(out.status == StatusRefused, "placeholder returned %04X", out.status);
        break;
      }
      case Kind::kArmFailure: seam::FailAllocationAt(call.failAt); break;
      case Kind::kProduce:
      case Kind::kFlush:
      case Kind::kFormFeed: RunProducing(call, handle, mayWriteLines, &out); break;
    }
    out.allocations = seam::AllocationCount() - allocationsBefore;

    // A call that fails leaves nothing allocated; only a failed allocation
    // may have been tried on the way.
    if (call.kind != Kind::kClose && call.kind != Kind::kArmFailure && INKBAND_FAILED(out.status)) {
      Require(seam::LiveBlocks() == liveBefore, "failed call (status %04X) left %ld blocks", out.status,
              seam::LiveBlocks() - liveBefore);
      // Any other refusal has to be decided before the first allocation is tried, not undone
      // afterwards.
      if (out.status != StatusNoMemory && out.status != StatusOpenFailed) {
        Require(out.allocations == 0, "refused call (status %04X) allocated", out.status);
      }
    }
    // These two may not allocate even when accepted, which is why Expected passes them no
    // allocation failure.
    if (call.kind == Kind::kComplete || call.kind == Kind::kInitTwo) {
      Require(out.allocations == 0, "the call allocated");
    }
    return out;
  }

  OutputContext* context() const { return ctx_; }

 private:
  // A handed-out list stays valid and unchanged until its completion.
  void CheckPending() {
    if (pending_ == nullptr) return;
    Require(ListBytes(pending_) == pendingBytes_, "listed bytes changed before the completion");
  }

  void RunProducing(const Call& call, OutputContext** handle, bool mayWriteLines, Outcome* out) {
    // Its address serves as a marker: if `list` still points here after the call, nothing was
    // written through the argument.
    static OutputList sentinelList;
    OutputList* list = &sentinelList;
    OutputList** listArg = call.nullList ? nullptr : &list;
    std::vector<Bytes> data;
    RasterLine* line = nullptr;
    if (call.kind == Kind::kProduce && !call.nullLine) {
      // Exactly the entries and bytes the caller provides, so that a read
      // past them is an overflow.
      const size_t size = offsetof(RasterLine, planeLines) + call.planes.size() * sizeof(PlaneLine);
      // Holds exactly as many plane entries as the call has, which may be fewer than the declared
      // struct, so reading one plane too many leaves the block.
      line = static_cast<RasterLine*>(std::calloc(1, size));
      line->lineNumber = call.lineNumber;
      data.reserve(call.planes.size());
      for (size_t d = 0; d < call.planes.size(); ++d) {
        const PlaneInput& p = call.planes[d];
        // The module gets a copy. The recorded bytes stay as decoded for the comparison below, for
        // the stream model and for the second run.
        data.push_back(p.bytes);
        line->planeLines[d] = PlaneLine{p.null ? nullptr : data[d].data(), p.width, p.left, p.right, 0};
      }
    }
    switch (call.kind) {
      case Kind::kProduce: out->status = OutputProduceThree(handle, line, listArg); break;
      case Kind::kFlush: out->status = OutputFlushThree(handle, listArg); break;
      default: out->status = OutputFormFeedThree(handle, listArg, call.feedLines); break;
    }
    // Freed right after the call, and the line copies go when this method returns. A list that
    // pointed into either would be caught when CheckPending reads it again.
    std::free(line);

    if (out->status != StatusOk) {
      Require(list == &sentinelList, "a refused call wrote through list");
    } else {
      Require(list != nullptr && list != &sentinelList, "accepted call without list");
      Require(list->count >= 0 && list->count <= kMaxEntries, "list of %d entries", list->count);
      for (int i = 0; i < list->count; ++i) {
        Require(list->entries[i].length < 0x10000, "entry length %u", list->entries[i].length);
        Require(list->entries[i].length == 0 || list->entries[i].data != nullptr, "entry without data");
      }
      out->bytes = ListBytes(list);
      pending_ = list;
      pendingBytes_ = out->bytes;
    }
    // An accepted call may alter the line bytes only where the caller of Run allows it. A refused
    // one never may.
    if (out->status != StatusOk || !mayWriteLines) {
      for (size_t d = 0; d < data.size(); ++d) {
        Require(data[d] == call.planes[d].bytes, "the call changed the caller's line bytes");
      }
    }
  }

  OutputContext* ctx_ = nullptr;
  OutputList* pending_ = nullptr;
  Bytes pendingBytes_;
};

// --- The run with its models ------------------------------------------------

// The line as the caller passed it, over the recorded bytes.
RasterLine ViewOf(const Call& call) {
  RasterLine line{};
  line.lineNumber = call.lineNumber;
  // The struct is used here at its declared size, so the loop stops at 4 planes. The view borrows
  // the recorded bytes and is valid only as long as `call` is.
  for (size_t d = 0; d < call.planes.size() && d < 4; ++d) {
    const PlaneInput& p = call.planes[d];
    line.planeLines[d] =
        PlaneLine{p.null ? nullptr : const_cast<uint8_t*>(p.bytes.data()), p.width, p.left, p.right, 0};
  }
  return line;
}

StatusWord Expected(StatusModel& model, const Call& call, bool failed) {
  // Without a job the answer is a refusal, and the model's call methods are not consulted.
  // Otherwise they also advance its state, so Expected must run exactly once per call. Opening and
  // closing are applied by RunOne instead.
  const bool onJob = call.target == Target::kContext && model.open();
  switch (call.kind) {
    case Kind::kOpen:
      if (call.target != Target::kContext) return StatusOpenFailed;
      return failed ? StatusOpenFailed : StatusOpened;
    case Kind::kClose:
    case Kind::kArmFailure: return StatusOk;
    case Kind::kPlaceholder: return StatusRefused;
    default: break;
  }
  if (!onJob) return StatusRefused;
  switch (call.kind) {
    case Kind::kInitTwo: return model.InitTwo(call.nullSettings ? nullptr : &call.settings, call.size);
    case Kind::kInitPart: return model.InitPart(call.nullSettings ? nullptr : &call.settings, failed);
    case Kind::kProduce: {
      const RasterLine line = ViewOf(call);
      return model.Produce(call.nullLine ? nullptr : &line, call.nullList, failed);
    }
    case Kind::kComplete: return model.Complete();
    case Kind::kFlush: return model.Flush(call.nullList, failed);
    default: return model.FormFeed(call.nullList, failed);
  }
}

// INKBAND_FUZZ_TRACE=1 prints every call of a replayed input.
bool Tracing() {
  static const bool trace = std::getenv("INKBAND_FUZZ_TRACE") != nullptr;
  return trace;
}

constexpr const char* kKindNames[] = {"open",     "close", "init-two",    "init-part",    "produce",
                                      "complete", "flush", "form-feed",   "placeholder", "arm-failure"};

void CheckJob(const StreamModel& job) {
  const std::string problem = job.Check();
  Require(problem.empty(), "%s", problem.c_str());
}

void RunOne(const uint8_t* data, size_t size) {
  // Taken before anything is opened, so both leak checks compare with the state at entry.
  const long baseline = seam::LiveBlocks();
  FuzzInput in(data, size);
  Decoder decoder(in);
  StatusModel model;
  StreamModel job;
  std::vector<Call> calls;
  std::vector<Outcome> outcomes;
  bool armed = false;
  long fireAt = 0;

  {
    Executor run;
    std::vector<Call> next;
    Call open;
    open.kind = Kind::kOpen;
    next.push_back(open);
    bool more = true;
    while (calls.size() < kMaxCalls) {
      if (next.empty()) {
        // The decoder is asked only when the queue is empty. By then the model has seen every
        // earlier call, and the next line number and planes can build on the true state.
        if (!more || !(more = decoder.Next(model, &next))) break;
        continue;
      }
      const Call call = next.front();
      next.erase(next.begin());
      if (call.kind == Kind::kArmFailure) {
        armed = true;
        // An absolute position of the counter: with 10 allocations so far and failAt 3, the
        // thirteenth fails.
        fireAt = seam::AllocationCount() + call.failAt;
      }
      const bool closing = call.kind == Kind::kClose && call.target == Target::kContext;
      // Comes before the call runs, because a close or a new open throws away the stream collected
      // so far.
      if ((closing || call.kind == Kind::kOpen) && call.target == Target::kContext && model.open()) {
        CheckJob(job);
      }
      const long before = seam::AllocationCount();
      // Read before the call, since Expected may advance the model. Only on a page of layout 4 may
      // an accepted call write into the caller's lines.
      const bool mayWrite = model.pageReady() && model.page().layout == 4;
      Outcome out = run.Run(call, mayWrite);
      // True when the armed position lies among this call's attempts: with fireAt 13, a call that
      // starts at 12 and makes 2 attempts covers 13 and 14. The failure strikes once, so it is
      // disarmed afterwards.
      const bool failed = armed && call.kind != Kind::kArmFailure && before < fireAt && fireAt <= before + out.allocations;
      if (failed) armed = false;
      const StatusWord expected = Expected(model, call, failed);
      if (Tracing()) {
        std::fprintf(stderr, "call %zu: %s%s line %d feed %d -> %04X, %zu bytes\n", calls.size(),
                     kKindNames[static_cast<int>(call.kind)], call.target == Target::kContext ? "" : " (null)",
                     call.lineNumber, call.feedLines, out.status, out.bytes.size());
      }
      Require(out.status == expected, "call %zu (kind %d, target %d): status %04X, expected %04X", calls.size(),
              static_cast<int>(call.kind), static_cast<int>(call.target), out.status, expected);

      // What the accepted call adds to the job.
      if (call.target == Target::kContext && out.status == StatusOk) {
        // The model has already moved on to the state after the call, so the form-feed mode and
        // the page read here are the new ones.
        switch (call.kind) {
          case Kind::kInitTwo: job.SetFormFeed(model.formFeedMode()); break;
          case Kind::kInitPart: job.StartPage(model.page()); break;
          case Kind::kProduce: job.AddLine(ViewOf(call)); break;
          case Kind::kFlush: job.Flushed(); break;
          case Kind::kFormFeed: job.FormFed(call.feedLines); break;
          default: break;
        }
        if (IsProducing(call.kind)) job.Append(out.bytes);
      }
      if (call.kind == Kind::kOpen && out.status == StatusOpened) {
        model.Open();
        job = StreamModel{};
      }
      if (closing) {
        model.Close();
        job = StreamModel{};
      }
      calls.push_back(call);
      outcomes.push_back(std::move(out));
    }
    // A job still open when the input or the call limit ends is checked too, before the executor
    // closes it.
    if (model.open()) CheckJob(job);
    // A failure that was armed but never reached must not strike during the second run.
    seam::FailAllocationAt(0);
  }
  // Stands after the inner block on purpose: the executor's destructor there has closed the last
  // job.
  Require(seam::LiveBlocks() == baseline, "%ld blocks left after close", seam::LiveBlocks() - baseline);

  // The same calls without the refused ones: identical statuses and bytes.
  // A refused OutputInitTwo with form-feed flag 1 stays, for its table switch.
  {
    Executor twin;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      const Outcome& a = outcomes[i];
      bool keep = !INKBAND_FAILED(a.status);
      // Arming reports success and would otherwise be kept. The calls it made fail are dropped, so
      // replaying it would hit a different call.
      if (call.kind == Kind::kArmFailure || call.kind == Kind::kPlaceholder) keep = false;
      if (call.kind == Kind::kClose) keep = true;
      if (call.kind == Kind::kInitTwo && call.target == Target::kContext && !call.nullSettings &&
          SettingsField(call.settings, INKBAND_SETTINGS_FORM_FEED_FLAG) == 1) {
        keep = true;
      }
      if (!keep) continue;
      // Passes true because the first run has already checked the caller's bytes with the proper
      // rule. Here only statuses and output are compared.
      const Outcome b = twin.Run(call, true);
      Require(b.status == a.status, "without the refused calls, call %zu gives %04X instead of %04X", i, b.status,
              a.status);
      Require(b.bytes == a.bytes, "without the refused calls, call %zu lists other bytes", i);
    }
  }
  Require(seam::LiveBlocks() == baseline, "%ld blocks left after the second run", seam::LiveBlocks() - baseline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return 0;
  // Runs before any job exists, so both runs of the same input work under one choice of level.
  size = inkband_fuzz::TakeSimdLevel(data, size);
  RunOne(data, size);
  return 0;
}
