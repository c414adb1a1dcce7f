// Bad input through the public API, as one table: every case puts one call
// into (or in place of one call of) a whole job and states the status it
// must get and its effect. For a refused call the effect is "nothing": it
// writes nothing through `list`, leaves the caller's line bytes alone, and
// the rest of the job gives exactly the statuses and bytes it gives without
// that call. Runs natively and against the real DLLs under Wine.
//
// The rows: null handle and null variable for every export; null settings,
// list and line; wrong sizes; every mode field out of range; negative and
// non-increasing line numbers; lines outside the contract; calls out of
// order in every reachable state of both modes; completion and close twice;
// settings that change between calls; form-feed pages of another print
// mode; negative widths; and the widest page per depth with worst-case data.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../../fuzz/line_patterns.h"
#include "intake_model.h"
#include "page_driver.h"
#include "stream_reader.h"
#include "test_support.h"

using namespace inkband_test;
namespace reader = inkband_reader;

namespace {

// --- Calls and jobs ---------------------------------------------------------

struct Plane {
  Bytes bytes;  // empty: null data
  int16_t width = 0, left = 0, right = 0;
};

enum class Kind { kOpen, kClose, kInitTwo, kInitPart, kProduce, kComplete, kFlush, kFormFeed, kPlaceholder };
enum class Target { kContext, kNullHandle, kNullVariable };

struct Call {
  Kind kind = Kind::kComplete;
  Target target = Target::kContext;
  Settings settings;
  bool nullSettings = false;
  int32_t size = INKBAND_SETTINGS_SIZE;
  int32_t number = 0;  // line number, or feed lines
  std::vector<Plane> planes;
  bool nullLine = false;
  bool nullList = false;
  int placeholder = 0;
};

// The lifecycle state a job is in after a call, for the out-of-order rows.
enum class State {
  kNoContext, kOpened, kJobReady, kPageReady, kProducePending, kFlushPending,
  kFeedJobReady, kFeedPageReady, kFeedProducePending, kFormFeedPending, kFeedFlushPending, kFeedFlushed
};

struct Script {
  std::string name;
  Settings settings;
  std::vector<Call> calls;
  std::vector<State> states;  // after each call
};

struct Outcome {
  StatusWord status = StatusOk;
  Bytes bytes;
  bool listUntouched = true;
  bool linesUntouched = true;
};

// A line whose planes carry a pattern that depends on the line number; plane
// `nullPlane` has null data.
Call LineOfDepths(const Settings& s, const std::vector<int>& depths, int32_t number, int nullPlane = -1) {
  Call call;
  call.kind = Kind::kProduce;
  call.number = number;
  for (size_t d = 0; d < depths.size(); ++d) {
    Plane p;
    p.width = s.lineWidth;
    if (static_cast<int>(d) != nullPlane) {
      p.bytes.assign((static_cast<size_t>(s.lineWidth) * depths[d] + 7) / 8, 0);
      for (size_t i = 0; i < p.bytes.size(); ++i) {
        if ((i + d + static_cast<size_t>(number)) % 3 != 0) p.bytes[i] = static_cast<uint8_t>(0x13 * (i + 1) + d);
      }
    }
    call.planes.push_back(std::move(p));
  }
  return call;
}

// A line of a page in one of the layouts LayoutSettings picks.
Call Line(const Settings& s, int layout, int32_t number, int nullPlane = -1) {
  return LineOfDepths(s, InputPlaneDepths(layout), number, nullPlane);
}

Call Simple(Kind kind, int32_t number = 0) {
  Call call;
  call.kind = kind;
  call.number = number;
  return call;
}

Call WithSettings(Kind kind, const Settings& s) {
  Call call = Simple(kind);
  call.settings = s;
  return call;
}

class ScriptBuilder {
 public:
  ScriptBuilder(std::string name, const Settings& s, int layout)
      : ScriptBuilder(std::move(name), s, InputPlaneDepths(layout)) {}
  ScriptBuilder(std::string name, const Settings& s, std::vector<int> depths) : depths_(std::move(depths)) {
    script_.name = std::move(name);
    script_.settings = s;
    Add(Simple(Kind::kOpen), State::kOpened);
    Add(WithSettings(Kind::kInitTwo, s), s.formFeedFlag == 1 ? State::kFeedJobReady : State::kJobReady);
  }
  bool feed() const { return script_.settings.formFeedFlag == 1; }
  ScriptBuilder& Page(const std::vector<int32_t>& lines, int32_t feedLines = 0) {
    Add(WithSettings(Kind::kInitPart, script_.settings), feed() ? State::kFeedPageReady : State::kPageReady);
    for (int32_t n : lines) {
      Add(LineOfDepths(script_.settings, depths_, n, n % 4 == 1 ? 1 : -1),
          feed() ? State::kFeedProducePending : State::kProducePending);
      Complete(feed() ? State::kFeedPageReady : State::kPageReady);
    }
    if (feed()) {
      Add(Simple(Kind::kFormFeed, feedLines), State::kFormFeedPending);
      Complete(State::kFeedJobReady);
    } else {
      Add(Simple(Kind::kFlush), State::kFlushPending);
      Complete(State::kJobReady);
    }
    return *this;
  }
  Script Done() {
    if (feed()) {
      Add(Simple(Kind::kFlush), State::kFeedFlushPending);
      Complete(State::kFeedFlushed);
    }
    Add(Simple(Kind::kClose), State::kNoContext);
    return script_;
  }

 private:
  void Add(Call call, State state) {
    script_.calls.push_back(std::move(call));
    script_.states.push_back(state);
  }
  void Complete(State state) { Add(Simple(Kind::kComplete), state); }

  Script script_;
  std::vector<int> depths_;
};

// Runs calls on one job variable.
class Runner {
 public:
  ~Runner() { OutputClose(&ctx_); }

  Outcome Run(const Call& call) {
    Outcome out;
    OutputContext* nullVariable = nullptr;
    OutputContext** handle = call.target == Target::kContext      ? &ctx_
                             : call.target == Target::kNullHandle ? nullptr
                                                                  : &nullVariable;
    const JobSettings settings = MakeSettings(call.settings);
    const JobSettings* settingsArg = call.nullSettings ? nullptr : &settings;
    static OutputList sentinel;
    OutputList* list = &sentinel;
    OutputList** listArg = call.nullList ? nullptr : &list;
    std::vector<Bytes> data;
    RasterLine line{};
    line.lineNumber = call.number;
    for (const Plane& p : call.planes) data.push_back(p.bytes);
    for (size_t d = 0; d < call.planes.size(); ++d) {
      const Plane& p = call.planes[d];
      line.planeLines[d] = PlaneLine{data[d].empty() ? nullptr : data[d].data(), p.width, p.left, p.right, 0};
    }
    int dummy = 0;
    switch (call.kind) {
      case Kind::kOpen: out.status = OutputOpen(handle); break;
      case Kind::kClose: OutputClose(handle); break;
      case Kind::kInitTwo: out.status = OutputInitTwo(handle, settingsArg, call.size); break;
      case Kind::kInitPart: out.status = OutputInitPart(handle, settingsArg); break;
      case Kind::kProduce: out.status = OutputProduceThree(handle, call.nullLine ? nullptr : &line, listArg); break;
      case Kind::kComplete: out.status = OutputCompleteThree(handle, 0); break;
      case Kind::kFlush: out.status = OutputFlushThree(handle, listArg); break;
      case Kind::kFormFeed: out.status = OutputFormFeedThree(handle, listArg, call.number); break;
      case Kind::kPlaceholder: {
        // A null handle passes nulls everywhere; otherwise real addresses.
        void* a = call.target == Target::kNullHandle ? nullptr : static_cast<void*>(&ctx_);
        void* b = call.target == Target::kNullHandle ? nullptr : static_cast<void*>(&dummy);
        switch (call.placeholder) {
          case 0: out.status = OutputInit(a, b); break;
          case 1: out.status = OutputProduce(a, b, a); break;
          case 2: out.status = OutputProduceTwo(a, b, a); break;
          case 3: out.status = OutputFlush(a, b); break;
          case 4: out.status = OutputFormFeed(a, b, a); break;
          default: out.status = OutputComplete(a, b); break;
        }
        break;
      }
    }
    const bool producing = call.kind == Kind::kProduce || call.kind == Kind::kFlush || call.kind == Kind::kFormFeed;
    if (producing && out.status == StatusOk) {
      out.bytes = Concat(list);
    } else {
      out.listUntouched = list == &sentinel;
    }
    for (size_t d = 0; d < data.size(); ++d) out.linesUntouched = out.linesUntouched && data[d] == call.planes[d].bytes;
    return out;
  }

 private:
  OutputContext* ctx_ = nullptr;
};

std::vector<Outcome> RunAll(const std::vector<Call>& calls) {
  Runner runner;
  std::vector<Outcome> outcomes;
  for (const Call& call : calls) outcomes.push_back(runner.Run(call));
  return outcomes;
}

// --- Cases ------------------------------------------------------------------

enum class Effect {
  kNothing,          // the rest of the job as without the call
  kEndsJob,          // the context is gone: every later lifecycle call is refused
  kStuckFeedOpened,  // form-feed table, job settings never accepted
};

struct Case {
  std::string name;
  const Script* script;
  size_t at;             // the call goes in before this index, or replaces it
  bool replace = false;  // replaces: the job's own call there
  Call call;
  StatusWord expected;
  Effect effect = Effect::kNothing;
};

bool IsLifecycle(Kind k) {
  return k != Kind::kOpen && k != Kind::kClose && k != Kind::kPlaceholder;
}

void CheckCase(const Case& c, const std::vector<Outcome>& base) {
  SCOPED_TRACE(c.script->name + ": " + c.name + " at " + std::to_string(c.at));
  std::vector<Call> calls = c.script->calls;
  if (c.replace) {
    calls[c.at] = c.call;
  } else {
    calls.insert(calls.begin() + static_cast<long>(c.at), c.call);
  }
  const std::vector<Outcome> got = RunAll(calls);
  const Outcome& mine = got[c.at];
  if (c.call.kind != Kind::kClose) {
    EXPECT_EQ(mine.status, c.expected);
  }
  if (INKBAND_FAILED(mine.status)) {
    EXPECT_TRUE(mine.listUntouched) << "a refused call wrote through list";
    EXPECT_TRUE(mine.linesUntouched) << "a refused call changed the caller's line bytes";
  }

  // The job's own calls after it.
  const size_t skip = c.replace ? 0 : 1;
  for (size_t i = c.at + 1; i < calls.size(); ++i) {
    const size_t own = i - skip;
    const Call& call = calls[i];
    SCOPED_TRACE("then call " + std::to_string(own));
    switch (c.effect) {
      case Effect::kNothing:
        EXPECT_EQ(got[i].status, base[own].status);
        EXPECT_EQ(got[i].bytes, base[own].bytes) << DescribeDifference(base[own].bytes, got[i].bytes);
        break;
      case Effect::kEndsJob:
        if (IsLifecycle(call.kind)) {
          EXPECT_EQ(got[i].status, StatusRefused);
        }
        break;
      case Effect::kStuckFeedOpened:
        if (call.kind == Kind::kInitTwo) {
          EXPECT_EQ(got[i].status, StatusLifecycleError);
        } else if (IsLifecycle(call.kind)) {
          EXPECT_EQ(got[i].status, StatusNotAllowed);
        }
        break;
    }
  }
  // Replaced calls that are accepted must do what the job's own call did.
  if (c.replace && c.effect == Effect::kNothing && !INKBAND_FAILED(c.expected)) {
    EXPECT_EQ(mine.bytes, base[c.at].bytes) << DescribeDifference(base[c.at].bytes, mine.bytes);
  }
}

// The lifecycle exports a state allows.
bool Allowed(State s, Kind k) {
  switch (s) {
    case State::kOpened: return k == Kind::kInitTwo;
    case State::kJobReady: return k == Kind::kInitPart;
    case State::kPageReady: return k == Kind::kProduce || k == Kind::kFlush;
    case State::kFeedJobReady: return k == Kind::kInitPart || k == Kind::kFlush;
    case State::kFeedPageReady: return k == Kind::kProduce || k == Kind::kFormFeed;
    case State::kProducePending:
    case State::kFlushPending:
    case State::kFeedProducePending:
    case State::kFormFeedPending:
    case State::kFeedFlushPending: return k == Kind::kComplete;
    default: return false;
  }
}

bool FeedState(State s) { return s >= State::kFeedJobReady; }

// The status of an export the state does not allow.
StatusWord Refusal(State s, Kind k) {
  if (s == State::kNoContext) return StatusRefused;
  if (k == Kind::kInitTwo && s != State::kOpened) return StatusLifecycleError;
  if (k == Kind::kFormFeed && !FeedState(s)) return StatusLifecycleError;
  return StatusNotAllowed;
}

const char* KindName(Kind k) {
  static const char* const kNames[] = {"open",     "close", "init-two",  "init-part",  "produce",
                                       "complete", "flush", "form-feed", "placeholder"};
  return kNames[static_cast<int>(k)];
}

// The index after the first call of `kind` (from `from`), where a call can go
// in the state that call leaves.
size_t After(const Script& s, Kind kind, size_t from = 0) {
  for (size_t i = from; i < s.calls.size(); ++i) {
    if (s.calls[i].kind == kind) return i + 1;
  }
  ADD_FAILURE() << "no " << KindName(kind) << " in " << s.name;
  return 0;
}

size_t IndexOf(const Script& s, Kind kind, size_t from = 0) { return After(s, kind, from) - 1; }

Settings Field(Settings s, int offset, int16_t value) {
  switch (offset) {
    case INKBAND_SETTINGS_MEDIA_CODE: s.mediaCode = value; break;
    case INKBAND_SETTINGS_COLOR_MODE: s.colorMode = value; break;
    case INKBAND_SETTINGS_FORM_FEED_FLAG: s.formFeedFlag = value; break;
    case INKBAND_SETTINGS_GRADATION_CODE: s.gradationCode = value; break;
    case INKBAND_SETTINGS_INK_SET_CODE: s.inkSetCode = value; break;
    case INKBAND_SETTINGS_COLOR_PLANES_ONLY: s.colorPlanesOnly = value; break;
    case INKBAND_SETTINGS_MEDIA_VARIANT: s.mediaVariant = value; break;
    default: s.lineWidth = value; break;
  }
  return s;
}

// --- The jobs the rows go into ----------------------------------------------

struct Jobs {
  Script normal = ScriptBuilder("normal job", LayoutSettings(1, 64), 1).Page({3, 20}).Page({9}).Done();
  Script feed = ScriptBuilder("form-feed job", LayoutSettings(1, 64, true), 1).Page({1, 12}, 16).Page({2}, 8).Done();
  Script six = ScriptBuilder("six-plane job", LayoutSettings(4, 64), 4).Page({0, 9}).Done();
  // Print mode 5 on four-level media: another key of the same shape gives
  // mode 4 (gradation 5 instead of 10).
  Script modes = [] {
    Settings s = LayoutSettings(1, 64, true);
    s.mediaCode = 54;
    s.gradationCode = 10;
    return ScriptBuilder("form-feed job in mode 5", s, std::vector<int>{2, 2, 2}).Page({1}, 8).Page({4}, 8).Done();
  }();
};

const Jobs& TheJobs() {
  static const Jobs jobs;
  return jobs;
}

std::vector<Case> OutOfOrderCases() {
  std::vector<Case> cases;
  const Kind kinds[] = {Kind::kInitTwo, Kind::kInitPart, Kind::kProduce, Kind::kComplete, Kind::kFlush,
                        Kind::kFormFeed};
  for (const Script* s : {&TheJobs().normal, &TheJobs().feed}) {
    // Before the first call there is no context; after call i the job is
    // in states[i].
    for (size_t at = 0; at <= s->calls.size(); ++at) {
      const State state = at == 0 ? State::kNoContext : s->states[at - 1];
      for (Kind k : kinds) {
        if (Allowed(state, k)) continue;
        Call call = k == Kind::kProduce ? Line(s->settings, 1, 1000) : WithSettings(k, s->settings);
        if (k == Kind::kFormFeed) call.number = 8;
        cases.push_back({std::string(KindName(k)) + " out of order", s, at, false, call, Refusal(state, k)});
      }
    }
  }
  return cases;
}

std::vector<Case> ArgumentCases() {
  const Jobs& j = TheJobs();
  const Script& n = j.normal;
  std::vector<Case> cases;
  const size_t pageReady = After(n, Kind::kInitPart);
  const size_t opened = 1;
  const size_t jobReady = After(n, Kind::kInitTwo);

  // Null handle and null variable for every export.
  const Kind exports[] = {Kind::kInitTwo, Kind::kInitPart, Kind::kProduce, Kind::kComplete,
                          Kind::kFlush,   Kind::kFormFeed, Kind::kClose};
  for (Target target : {Target::kNullHandle, Target::kNullVariable}) {
    const std::string how = target == Target::kNullHandle ? "null handle" : "null variable";
    for (const Script* s : {&n, &j.feed}) {
      for (Kind k : exports) {
        Call call = k == Kind::kProduce ? Line(s->settings, 1, 4) : WithSettings(k, s->settings);
        call.target = target;
        const size_t at = k == Kind::kInitTwo ? opened : After(*s, Kind::kInitPart);
        cases.push_back({std::string(KindName(k)) + ", " + how, s, at, false, call, StatusRefused});
      }
    }
    for (int p = 0; p < 6; ++p) {
      Call call = Simple(Kind::kPlaceholder);
      call.placeholder = p;
      call.target = target;
      cases.push_back({"placeholder " + std::to_string(p) + ", " + how, &n, pageReady, false, call, StatusRefused});
    }
  }
  Call open = Simple(Kind::kOpen);
  open.target = Target::kNullHandle;
  cases.push_back({"open, null handle", &n, pageReady, false, open, StatusOpenFailed});

  // Null settings, list and line where the lifecycle would allow the call.
  Call nullSettings = WithSettings(Kind::kInitTwo, n.settings);
  nullSettings.nullSettings = true;
  cases.push_back({"init-two, null settings", &n, opened, false, nullSettings, StatusRefused});
  nullSettings.kind = Kind::kInitPart;
  cases.push_back({"init-part, null settings", &n, jobReady, false, nullSettings, StatusRefused});
  for (Kind k : {Kind::kProduce, Kind::kFlush}) {
    Call call = k == Kind::kProduce ? Line(n.settings, 1, 4) : Simple(k);
    call.nullList = true;
    cases.push_back({std::string(KindName(k)) + ", null list", &n, pageReady, false, call, StatusRefused});
  }
  Call feedNullList = Simple(Kind::kFormFeed, 8);
  feedNullList.nullList = true;
  cases.push_back({"form-feed, null list", &j.feed, After(j.feed, Kind::kInitPart), false, feedNullList,
                   StatusRefused});
  Call nullLine = Line(n.settings, 1, 4);
  nullLine.nullLine = true;
  cases.push_back({"produce, null line", &n, pageReady, false, nullLine, StatusRefused});

  // Sizes: only the low 16 bits are compared with 534.
  for (int32_t size : {0, 1, 533, 535, 1068, -534, -1, INT32_MAX, INT32_MIN, 534 + 0x20001}) {
    Call call = WithSettings(Kind::kInitTwo, n.settings);
    call.size = size;
    cases.push_back({"size " + std::to_string(size), &n, opened, false, call, StatusRefused});
  }
  for (int32_t size : {534 + 0x10000, 534 - 0x10000, 534 + 0x7FFF0000}) {
    Call call = WithSettings(Kind::kInitTwo, n.settings);
    call.size = size;
    cases.push_back({"size " + std::to_string(size) + " (low bits 534)", &n, opened, true, call, StatusOk});
  }
  // With form-feed flag 1 the table switch stays: the job never gets going.
  Call feedSize = WithSettings(Kind::kInitTwo, j.feed.settings);
  feedSize.size = 533;
  cases.push_back({"size 533 with form-feed flag 1", &j.feed, opened, false, feedSize, StatusRefused,
                   Effect::kStuckFeedOpened});

  // Every mode field out of range, or a combination without a print mode,
  // in the job settings and in page setup.
  struct FieldValue {
    const char* field;
    int offset;
    int16_t value;
  };
  const FieldValue fields[] = {
      {"media", INKBAND_SETTINGS_MEDIA_CODE, -1},          {"media", INKBAND_SETTINGS_MEDIA_CODE, 1},
      {"media", INKBAND_SETTINGS_MEDIA_CODE, 9},           {"media", INKBAND_SETTINGS_MEDIA_CODE, 161},
      {"media", INKBAND_SETTINGS_MEDIA_CODE, 32767},       {"media", INKBAND_SETTINGS_MEDIA_CODE, -32768},
      {"variant", INKBAND_SETTINGS_MEDIA_VARIANT, -1},     {"variant", INKBAND_SETTINGS_MEDIA_VARIANT, 3},
      {"colour planes only", INKBAND_SETTINGS_COLOR_PLANES_ONLY, -1},
      {"colour planes only", INKBAND_SETTINGS_COLOR_PLANES_ONLY, 2},
      {"ink set", INKBAND_SETTINGS_INK_SET_CODE, 0},       {"ink set", INKBAND_SETTINGS_INK_SET_CODE, 3},
      {"ink set", INKBAND_SETTINGS_INK_SET_CODE, 5},       {"colour mode", INKBAND_SETTINGS_COLOR_MODE, -1},
      {"colour mode", INKBAND_SETTINGS_COLOR_MODE, 3},     {"gradation", INKBAND_SETTINGS_GRADATION_CODE, -1},
      {"gradation", INKBAND_SETTINGS_GRADATION_CODE, 1},   {"gradation", INKBAND_SETTINGS_GRADATION_CODE, 16},
      // Valid codes without a print mode: black ink set in colour mode 0.
      {"ink set 2 in colour mode 0", INKBAND_SETTINGS_INK_SET_CODE, 2},
  };
  for (const FieldValue& f : fields) {
    const Settings bad = Field(n.settings, f.offset, f.value);
    const std::string what = std::string(f.field) + " " + std::to_string(f.value);
    cases.push_back({"init-two, " + what, &n, opened, false, WithSettings(Kind::kInitTwo, bad), StatusRefused});
    cases.push_back({"init-part, " + what, &n, jobReady, false, WithSettings(Kind::kInitPart, bad), StatusRefused});
  }
  Settings media8 = n.settings;
  media8.mediaCode = 8;
  media8.colorPlanesOnly = 1;
  media8.gradationCode = 10;
  cases.push_back({"media 8 with colour planes only", &n, opened, false, WithSettings(Kind::kInitTwo, media8),
                   StatusRefused});

  // Widths: page setup refuses a negative one, job settings do not read it.
  for (int16_t w : {int16_t{-1}, int16_t{-32768}}) {
    const Settings bad = Field(n.settings, INKBAND_SETTINGS_LINE_WIDTH, w);
    cases.push_back({"init-part, lineWidth " + std::to_string(w), &n, jobReady, false,
                     WithSettings(Kind::kInitPart, bad), StatusRefused});
    cases.push_back({"init-part of a later form-feed page, lineWidth " + std::to_string(w), &j.feed,
                     After(j.feed, Kind::kFormFeed) + 1, false, WithSettings(Kind::kInitPart, bad), StatusRefused});
    cases.push_back({"init-two, lineWidth " + std::to_string(w), &n, opened, true, WithSettings(Kind::kInitTwo, bad),
                     StatusOk});
  }

  // The form-feed flag is the job's: a page's flag that differs is ignored.
  for (int16_t flag : {int16_t{1}, int16_t{2}}) {
    const Settings s = Field(n.settings, INKBAND_SETTINGS_FORM_FEED_FLAG, flag);
    cases.push_back({"init-part of a normal job with form-feed flag " + std::to_string(flag), &n,
                     IndexOf(n, Kind::kInitPart), true, WithSettings(Kind::kInitPart, s), StatusOk});
  }
  for (int16_t flag : {int16_t{0}, int16_t{2}}) {
    const Settings s = Field(j.feed.settings, INKBAND_SETTINGS_FORM_FEED_FLAG, flag);
    const size_t second = IndexOf(j.feed, Kind::kInitPart, After(j.feed, Kind::kInitPart));
    cases.push_back({"init-part of a form-feed job with form-feed flag " + std::to_string(flag) + ", first page",
                     &j.feed, IndexOf(j.feed, Kind::kInitPart), true, WithSettings(Kind::kInitPart, s), StatusOk});
    cases.push_back({"init-part of a form-feed job with form-feed flag " + std::to_string(flag) + ", later page",
                     &j.feed, second, true, WithSettings(Kind::kInitPart, s), StatusOk});
  }

  // A later form-feed page keeps the job's print mode: another layout,
  // other plane formats or a wider page are refused; another key of the
  // same shape is accepted.
  const size_t laterPage = After(j.feed, Kind::kFormFeed) + 1;
  const Settings feedLayout3 = LayoutSettings(3, 64, true);
  Settings feedThreeLevels = j.feed.settings;
  feedThreeLevels.gradationCode = 10;  // mode 2: three levels in 2-bit C and M
  const Settings feedWider = Field(j.feed.settings, INKBAND_SETTINGS_LINE_WIDTH, 65);
  cases.push_back({"later form-feed page in layout 3", &j.feed, laterPage, false,
                   WithSettings(Kind::kInitPart, feedLayout3), StatusRefused});
  cases.push_back({"later form-feed page with other plane formats", &j.feed, laterPage, false,
                   WithSettings(Kind::kInitPart, feedThreeLevels), StatusRefused});
  cases.push_back({"later form-feed page one pixel wider", &j.feed, laterPage, false,
                   WithSettings(Kind::kInitPart, feedWider), StatusRefused});
  Settings mode4 = j.modes.settings;
  mode4.gradationCode = 5;
  cases.push_back({"later form-feed page in mode 4 after mode 5", &j.modes,
                   IndexOf(j.modes, Kind::kInitPart, After(j.modes, Kind::kInitPart)), true,
                   WithSettings(Kind::kInitPart, mode4), StatusOk});

  // Line numbers: negative, repeated, smaller.
  const size_t afterLine3 = After(n, Kind::kComplete, pageReady);
  for (int32_t number : {-1, -8, INT32_MIN, 3, 2, 0}) {
    cases.push_back({"line number " + std::to_string(number) + " after line 3", &n, afterLine3, false,
                     Line(n.settings, 1, number), StatusRefused});
  }
  cases.push_back({"line number -1 as the first line", &n, pageReady, false, Line(n.settings, 1, -1), StatusRefused});

  // Plane lines outside the contract, in the first or the last plane; the
  // other planes are fine, the whole call is refused.
  struct Geometry {
    const char* name;
    int16_t width, left, right;
  };
  const Geometry bad[] = {
      {"negative left", 64, -1, 0},           {"negative right", 64, 0, -1},
      {"negative pixel count", 64, 40, 30},   {"left beyond width", 64, 65, 0},
      {"right beyond width", 64, 0, 65},      {"width - right beyond lineWidth", 72, 0, 7},
      {"width beyond lineWidth", 65, 0, 0},   {"negative width", -8, 0, 0},
  };
  for (const Script* s : {&n, &j.six}) {
    const int layout = s == &n ? 1 : 4;
    const size_t ready = After(*s, Kind::kInitPart);
    for (const Geometry& g : bad) {
      for (size_t plane : {size_t{0}, size_t{2}}) {
        Call call = Line(s->settings, layout, 5);
        Plane& p = call.planes[plane];
        p.width = g.width;
        p.left = g.left;
        p.right = g.right;
        p.bytes.resize((static_cast<size_t>(g.width > 64 ? g.width : 64) * (layout == 4 ? 4 : 1) + 7) / 8, 0x5A);
        cases.push_back({std::string(g.name) + " in plane " + std::to_string(plane), s, ready, false, call,
                         StatusRefused});
      }
    }
  }
  // Inside the contract although unusual: the same pixels as the job's line.
  {
    const size_t i = IndexOf(n, Kind::kProduce);
    Call wider = n.calls[i];
    for (Plane& p : wider.planes) {
      p.width = 72;
      p.right = 8;
      if (!p.bytes.empty()) p.bytes.push_back(0xFF);
    }
    cases.push_back({"width 72 with right 8 on a 64-pixel page", &n, i, true, wider, StatusOk});
    // Line 9's plane 1 is null; left == width is as blank, whatever right holds.
    size_t line9 = i;
    while (n.calls[line9].kind != Kind::kProduce || n.calls[line9].number != 9) ++line9;
    Call blank = n.calls[line9];
    blank.planes[1] = Plane{Bytes(8, 0xFF), 64, 64, -5};
    cases.push_back({"left == width with a negative right", &n, line9, true, blank, StatusOk});
  }

  // Twice what may be done once.
  cases.push_back({"completion twice", &n, After(n, Kind::kComplete), false, Simple(Kind::kComplete),
                   StatusNotAllowed});
  cases.push_back({"flush completed twice", &n, After(n, Kind::kFlush) + 1, false, Simple(Kind::kComplete),
                   StatusNotAllowed});
  cases.push_back({"init-two twice", &n, jobReady, false, WithSettings(Kind::kInitTwo, n.settings),
                   StatusLifecycleError});
  cases.push_back({"close twice", &n, n.calls.size(), false, Simple(Kind::kClose), StatusOk});
  cases.push_back({"close in mid-page", &n, After(n, Kind::kProduce), false, Simple(Kind::kClose), StatusOk,
                   Effect::kEndsJob});
  return cases;
}

class BadInput : public ::testing::Test {
 protected:
  static void RunCases(const std::vector<Case>& cases) {
    std::vector<const Script*> scripts;
    std::vector<std::vector<Outcome>> bases;
    for (const Case& c : cases) {
      size_t k = 0;
      while (k < scripts.size() && scripts[k] != c.script) ++k;
      if (k == scripts.size()) {
        scripts.push_back(c.script);
        bases.push_back(RunAll(c.script->calls));
        for (size_t i = 0; i < c.script->calls.size(); ++i) {
          ASSERT_FALSE(INKBAND_FAILED(bases.back()[i].status)) << c.script->name << " call " << i;
        }
      }
      CheckCase(c, bases[k]);
    }
    std::printf("bad input: %zu cases\n", cases.size());
  }
};

TEST_F(BadInput, CallsOutOfOrderInEveryReachableState) { RunCases(OutOfOrderCases()); }

TEST_F(BadInput, BadArgumentsAndSettings) { RunCases(ArgumentCases()); }

// --- The widest pages -------------------------------------------------------

struct Widest {
  int layout;
  int16_t width;
  int bits;  // bits per pixel of the output planes
};

// A job of one band at the widest width of its depth, the worst-case line on
// all eight lines of the band and on every plane.
Script WidestJob(const Widest& w) {
  Script s = ScriptBuilder("widest " + std::to_string(w.bits) + "-bit page, layout " + std::to_string(w.layout),
                           LayoutSettings(w.layout, w.width), w.layout)
                 .Page({0, 1, 2, 3, 4, 5, 6, 7})
                 .Done();
  const std::vector<int> depths = InputPlaneDepths(w.layout);
  for (Call& call : s.calls) {
    for (size_t d = 0; d < call.planes.size(); ++d) {
      Plane& p = call.planes[d];
      p.bytes.assign((static_cast<size_t>(w.width) * depths[d] + 7) / 8, 0);
      inkband_fuzz::FillWorstCase(&p.bytes);
    }
  }
  return s;
}

TEST(BadInputWidest, WidestPagePerDepthSendsItsWorstBandIntact) {
  const Widest cases[] = {{2, 32244, 2}, {3, 32244, 2}, {4, 16122, 4}, {1, 32767, 1}};
  for (const Widest& w : cases) {
    const Script job = WidestJob(w);
    SCOPED_TRACE(job.name);
    const std::vector<Outcome> base = RunAll(job.calls);
    Bytes stream;
    for (size_t i = 0; i < base.size(); ++i) {
      ASSERT_FALSE(INKBAND_FAILED(base[i].status)) << "call " << i;
      stream.insert(stream.end(), base[i].bytes.begin(), base[i].bytes.end());
    }

    // Every plane's block holds the eight worst-case lines, whole.
    const reader::ParseResult parsed = reader::ParseStream(stream);
    ASSERT_TRUE(parsed.ok()) << reader::ErrorName(parsed.error.reason) << " at " << parsed.error.offset;
    const Call& line = job.calls[IndexOf(job, Kind::kProduce)];
    std::vector<Bytes> expected;
    for (const Plane& p : line.planes) {
      if (w.layout == 4) {
        expected.push_back(ModelSplitLine(p.bytes.data(), p.width, 0, 0, false));
      } else {
        expected.push_back(ModelLine(p.bytes.data(), w.bits, p.width, 0, 0));
      }
    }
    if (w.layout == 4) {
      for (const Plane& p : line.planes) expected.push_back(ModelSplitLine(p.bytes.data(), p.width, 0, 0, true));
    }
    size_t blocks = 0;
    size_t longest = 0;
    for (const reader::Event& e : parsed.events) {
      if (e.kind != reader::EventKind::kRasterBlock) continue;
      ASSERT_LT(blocks, expected.size());
      ASSERT_EQ(e.records.size(), 8u);
      for (const reader::LineRecord& r : e.records) EXPECT_EQ(Trim(r.bytes), expected[blocks]);
      longest = std::max(longest, e.size);
      ++blocks;
    }
    EXPECT_EQ(blocks, expected.size());
    std::printf("%s: longest raster block %zu bytes\n", job.name.c_str(), longest);
  }
}

// One pixel wider is refused where the depth would let a block's length
// wrap, and the job then goes on at the widest width exactly as without the
// refused call.
TEST(BadInputWidest, OnePixelWiderIsRefusedAndChangesNothing) {
  const Widest cases[] = {{2, 32244, 2}, {3, 32244, 2}, {4, 16122, 4}};
  for (const Widest& w : cases) {
    const Script job = WidestJob(w);
    const Settings wider = Field(job.settings, INKBAND_SETTINGS_LINE_WIDTH, static_cast<int16_t>(w.width + 1));
    const Case c{"lineWidth " + std::to_string(w.width + 1), &job, After(job, Kind::kInitTwo), false,
                 WithSettings(Kind::kInitPart, wider), StatusRefused};
    CheckCase(c, RunAll(job.calls));
  }
}

}  // namespace
