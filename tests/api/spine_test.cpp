// The module's outer surface: opening and closing, the placeholders, and
// the calling order the lifecycle enforces, through the public C API only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace inkband_test;

namespace {

constexpr StatusWord kOk = StatusOk;

// What a list variable holds before a call that must not write through it.
OutputList* const kUntouched = reinterpret_cast<OutputList*>(static_cast<uintptr_t>(0x5A5A5A50));

TEST(Open, NullHandleFailsAndWritesNothing) {
  EXPECT_EQ(OutputOpen(nullptr), StatusOpenFailed);
}

TEST(Open, SetsVariableAndCloseClearsIt) {
  OutputContext* ctx = reinterpret_cast<OutputContext*>(static_cast<uintptr_t>(0x1234));
  ASSERT_EQ(OutputOpen(&ctx), StatusOpened);
  EXPECT_NE(ctx, nullptr);
  OutputClose(&ctx);
  EXPECT_EQ(ctx, nullptr);
  OutputClose(&ctx);  // a variable that holds null: nothing happens
  OutputClose(nullptr);
}

TEST(Open, ContextsAreIndependent) {
  Job first;
  Job second;
  ASSERT_NE(first.context(), nullptr);
  ASSERT_NE(second.context(), nullptr);
  EXPECT_NE(first.context(), second.context());
  const JobSettings settings = MakeSettings({});
  ASSERT_EQ(OutputInitTwo(first.handle(), &settings, INKBAND_SETTINGS_SIZE), kOk);
  ASSERT_EQ(OutputInitPart(first.handle(), &settings), kOk);

  // The second job is still where OutputOpen left it.
  EXPECT_EQ(OutputInitPart(second.handle(), &settings), StatusNotAllowed);
  EXPECT_EQ(OutputInitTwo(second.handle(), &settings, INKBAND_SETTINGS_SIZE), kOk);
  EXPECT_EQ(OutputInitPart(first.handle(), &settings), StatusNotAllowed);
}

TEST(Placeholders, RefuseInEveryState) {
  auto all = [] {
    int x = 0;
    EXPECT_EQ(OutputInit(&x, &x), StatusRefused);
    EXPECT_EQ(OutputProduce(&x, &x, &x), StatusRefused);
    EXPECT_EQ(OutputProduceTwo(&x, &x, &x), StatusRefused);
    EXPECT_EQ(OutputFlush(&x, &x), StatusRefused);
    EXPECT_EQ(OutputFormFeed(&x, &x, &x), StatusRefused);
    EXPECT_EQ(OutputComplete(&x, &x), StatusRefused);
    EXPECT_EQ(OutputInit(nullptr, nullptr), StatusRefused);
  };
  all();
  OutputContext* ctx = nullptr;
  ASSERT_EQ(OutputOpen(&ctx), StatusOpened);
  all();
  OutputClose(&ctx);
  all();
}

// The placeholders read none of their arguments: neither pointers that lead
// nowhere nor the caller's handle, whose job goes on unchanged.
TEST(Placeholders, ReadNoArgumentAndLeaveTheJobAlone) {
  auto all = [](void* a) {
    EXPECT_EQ(OutputInit(a, a), StatusRefused);
    EXPECT_EQ(OutputProduce(a, a, a), StatusRefused);
    EXPECT_EQ(OutputProduceTwo(a, a, a), StatusRefused);
    EXPECT_EQ(OutputFlush(a, a), StatusRefused);
    EXPECT_EQ(OutputFormFeed(a, a, a), StatusRefused);
    EXPECT_EQ(OutputComplete(a, a), StatusRefused);
  };
  void* const nowhere = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10));
  all(nowhere);

  Job job;
  const JobSettings settings = MakeSettings({});
  RasterLine line{};
  OutputList* list = nullptr;
  all(job.handle());
  ASSERT_EQ(OutputInitTwo(job.handle(), &settings, INKBAND_SETTINGS_SIZE), kOk);
  all(job.handle());
  ASSERT_EQ(OutputInitPart(job.handle(), &settings), kOk);
  all(job.handle());
  ASSERT_EQ(OutputProduceThree(job.handle(), &line, &list), kOk);
  const std::vector<Bytes> pieces = Pieces(list);
  all(job.handle());
  all(nowhere);
  EXPECT_EQ(Pieces(list), pieces);
  EXPECT_EQ(OutputCompleteThree(job.handle(), 0), kOk);
  EXPECT_EQ(OutputFlushThree(job.handle(), &list), kOk);
  all(job.handle());
  EXPECT_EQ(OutputCompleteThree(job.handle(), 0), kOk);
}

TEST(Lifecycle, NullVariableIsRefusedByEveryExport) {
  OutputContext* ctx = nullptr;
  JobSettings settings = MakeSettings({});
  RasterLine line{};
  OutputList* list = nullptr;
  for (OutputContext** handle : {&ctx, static_cast<OutputContext**>(nullptr)}) {
    EXPECT_EQ(OutputInitTwo(handle, &settings, INKBAND_SETTINGS_SIZE), StatusRefused);
    EXPECT_EQ(OutputInitPart(handle, &settings), StatusRefused);
    EXPECT_EQ(OutputProduceThree(handle, &line, &list), StatusRefused);
    EXPECT_EQ(OutputCompleteThree(handle, 0), StatusRefused);
    EXPECT_EQ(OutputFlushThree(handle, &list), StatusRefused);
    EXPECT_EQ(OutputFormFeedThree(handle, &list, 8), StatusRefused);
  }
  EXPECT_EQ(list, nullptr);

  // Also with a list variable that must stay as it is.
  list = kUntouched;
  for (OutputContext** handle : {&ctx, static_cast<OutputContext**>(nullptr)}) {
    EXPECT_EQ(OutputProduceThree(handle, &line, &list), StatusRefused);
    EXPECT_EQ(OutputFlushThree(handle, &list), StatusRefused);
    EXPECT_EQ(OutputFormFeedThree(handle, &list, 8), StatusRefused);
  }
  EXPECT_EQ(list, kUntouched);
}

TEST(Lifecycle, CallsOutOfOrderAfterOpen) {
  Job job;
  JobSettings settings = MakeSettings({});
  RasterLine line{};
  OutputList* list = kUntouched;
  EXPECT_EQ(OutputInitPart(job.handle(), &settings), StatusNotAllowed);
  EXPECT_EQ(OutputProduceThree(job.handle(), &line, &list), StatusNotAllowed);
  EXPECT_EQ(OutputCompleteThree(job.handle(), 0), StatusNotAllowed);
  EXPECT_EQ(OutputFlushThree(job.handle(), &list), StatusNotAllowed);
  EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 8), StatusLifecycleError);
  EXPECT_EQ(list, kUntouched);
  EXPECT_EQ(OutputInitTwo(job.handle(), &settings, INKBAND_SETTINGS_SIZE), kOk);
  EXPECT_EQ(OutputInitTwo(job.handle(), &settings, INKBAND_SETTINGS_SIZE), StatusLifecycleError);
}

TEST(Lifecycle, CloseInMidPageLeavesNoContextBehind) {
  OutputContext* ctx = nullptr;
  ASSERT_EQ(OutputOpen(&ctx), StatusOpened);
  const JobSettings settings = MakeSettings({});
  RasterLine line{};
  OutputList* list = nullptr;
  ASSERT_EQ(OutputInitTwo(&ctx, &settings, INKBAND_SETTINGS_SIZE), kOk);
  ASSERT_EQ(OutputInitPart(&ctx, &settings), kOk);
  ASSERT_EQ(OutputProduceThree(&ctx, &line, &list), kOk);

  // Closed between a producing call and its completion: the variable is
  // null, so every further call is answered as for no context.
  OutputClose(&ctx);
  ASSERT_EQ(ctx, nullptr);
  list = kUntouched;
  EXPECT_EQ(OutputCompleteThree(&ctx, 0), StatusRefused);
  EXPECT_EQ(OutputProduceThree(&ctx, &line, &list), StatusRefused);
  EXPECT_EQ(OutputFlushThree(&ctx, &list), StatusRefused);
  EXPECT_EQ(list, kUntouched);

  // The variable can carry a new job.
  ASSERT_EQ(OutputOpen(&ctx), StatusOpened);
  EXPECT_EQ(OutputInitTwo(&ctx, &settings, INKBAND_SETTINGS_SIZE), kOk);
  OutputClose(&ctx);
}

// --- One job, call by call ---------------------------------------------------

// An open job and the calls of a page. Producing calls pass a list variable
// that holds kUntouched: on success it must receive the context's one list,
// on refusal it must keep kUntouched.
class CallOrder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(job_.context(), nullptr); }

  StatusWord InitTwo(int16_t formFeedFlag, int32_t size = INKBAND_SETTINGS_SIZE) {
    Settings s;
    s.formFeedFlag = formFeedFlag;
    const JobSettings settings = MakeSettings(s);
    return OutputInitTwo(job_.handle(), &settings, size);
  }
  StatusWord InitPart() {
    const JobSettings settings = MakeSettings(Settings{});
    const StatusWord status = OutputInitPart(job_.handle(), &settings);
    if (status == kOk) nextLine_ = 0;
    return status;
  }
  // The page's next raster line, blank in every plane.
  StatusWord Produce() {
    RasterLine line{};
    line.lineNumber = nextLine_;
    OutputList* out = kUntouched;
    const StatusWord status = OutputProduceThree(job_.handle(), &line, &out);
    TookList(status, out);
    if (status == kOk) ++nextLine_;
    return status;
  }
  StatusWord Flush() {
    OutputList* out = kUntouched;
    const StatusWord status = OutputFlushThree(job_.handle(), &out);
    TookList(status, out);
    return status;
  }
  StatusWord FormFeed(int32_t feedLines = 8) {
    OutputList* out = kUntouched;
    const StatusWord status = OutputFormFeedThree(job_.handle(), &out, feedLines);
    TookList(status, out);
    return status;
  }
  StatusWord Complete(intptr_t reserved = 0) { return OutputCompleteThree(job_.handle(), reserved); }

  // Every lifecycle export but the completion, refused while a producing
  // call waits for it; the list already handed out stays as it is.
  void ExpectOnlyCompletionAllowed(StatusWord formFeedRefusal) {
    ASSERT_NE(list_, nullptr);
    const int16_t count = list_->count;
    const OutputEntry* entries = list_->entries;
    const std::vector<Bytes> pieces = Pieces(list_);
    EXPECT_EQ(Produce(), StatusNotAllowed);
    EXPECT_EQ(InitPart(), StatusNotAllowed);
    EXPECT_EQ(Flush(), StatusNotAllowed);
    EXPECT_EQ(FormFeed(), formFeedRefusal);
    EXPECT_EQ(InitTwo(0), StatusLifecycleError);
    EXPECT_EQ(list_->count, count);
    EXPECT_EQ(list_->entries, entries);
    EXPECT_EQ(Pieces(list_), pieces);
  }

  Job job_;
  OutputList* list_ = nullptr;  // the list of the last successful producing call
  int32_t nextLine_ = 0;

 private:
  void TookList(StatusWord status, OutputList* out) {
    if (status != kOk) {
      EXPECT_EQ(out, kUntouched) << "a refused call wrote through list";
      return;
    }
    ASSERT_NE(out, kUntouched);
    ASSERT_NE(out, nullptr);
    // Every producing call hands out the context's one list.
    if (list_ != nullptr) {
      EXPECT_EQ(out, list_);
    }
    list_ = out;
  }
};

class NormalCallOrder : public CallOrder {
 protected:
  void SetUp() override {
    CallOrder::SetUp();
    ASSERT_EQ(InitTwo(0), kOk);
  }
};

TEST_F(NormalCallOrder, JobReadyAdmitsOnlyPageSetup) {
  EXPECT_EQ(Produce(), StatusNotAllowed);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  EXPECT_EQ(Flush(), StatusNotAllowed);
  EXPECT_EQ(FormFeed(), StatusLifecycleError);
  EXPECT_EQ(InitTwo(0), StatusLifecycleError);
  EXPECT_EQ(InitTwo(1), StatusLifecycleError);
  EXPECT_EQ(InitPart(), kOk);
}

TEST_F(NormalCallOrder, PageReadyRefusesSetupAndCompletion) {
  ASSERT_EQ(InitPart(), kOk);
  EXPECT_EQ(InitPart(), StatusNotAllowed);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  EXPECT_EQ(FormFeed(), StatusLifecycleError);
  EXPECT_EQ(InitTwo(0), StatusLifecycleError);
  EXPECT_EQ(Produce(), kOk);
  EXPECT_EQ(Complete(), kOk);
}

TEST_F(NormalCallOrder, EachLineWaitsForItsCompletion) {
  ASSERT_EQ(InitPart(), kOk);
  // The completion ignores its second argument.
  for (intptr_t reserved : {intptr_t{0}, intptr_t{1}, intptr_t{-1}, intptr_t{0x7FFF}}) {
    SCOPED_TRACE("line " + std::to_string(nextLine_));
    ASSERT_EQ(Produce(), kOk);
    ExpectOnlyCompletionAllowed(StatusLifecycleError);
    EXPECT_EQ(Complete(reserved), kOk);
    // A second completion of the same call is refused.
    EXPECT_EQ(Complete(reserved), StatusNotAllowed);
  }
  EXPECT_EQ(Flush(), kOk);
  EXPECT_EQ(Complete(), kOk);
}

TEST_F(NormalCallOrder, CompletedFlushStartsTheNextPage) {
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    ASSERT_EQ(InitPart(), kOk);
    ASSERT_EQ(Produce(), kOk);
    ASSERT_EQ(Complete(), kOk);
    ASSERT_EQ(Flush(), kOk);
    ExpectOnlyCompletionAllowed(StatusLifecycleError);
    ASSERT_EQ(Complete(), kOk);

    // Back in JobReady: no line, completion or flush before the next page.
    EXPECT_EQ(Complete(), StatusNotAllowed);
    EXPECT_EQ(Produce(), StatusNotAllowed);
    EXPECT_EQ(Flush(), StatusNotAllowed);
    EXPECT_EQ(FormFeed(), StatusLifecycleError);
  }
  // A page of its own after all of them, its lines counted from 0 again.
  ASSERT_EQ(InitPart(), kOk);
  EXPECT_EQ(nextLine_, 0);
  EXPECT_EQ(Produce(), kOk);
  EXPECT_EQ(Complete(), kOk);
}

TEST_F(NormalCallOrder, PageWithoutLinesIsFlushed) {
  ASSERT_EQ(InitPart(), kOk);
  ASSERT_EQ(Flush(), kOk);
  EXPECT_EQ(Complete(), kOk);
  EXPECT_EQ(InitPart(), kOk);
}

// --- OutputInitTwo's size and its table switch ---------------------------------

TEST_F(CallOrder, InitTwoRefusesAWrongSizeAndCanBeRepeated) {
  // Only the low 16 bits of the size are compared with 534.
  for (int32_t size : {533, 535, 0, -534, 267, 1068, 0x10000, 0x10215}) {
    SCOPED_TRACE("size " + std::to_string(size));
    EXPECT_EQ(InitTwo(0, size), StatusRefused);
    // Still in the first state: no page setup yet, and InitTwo may come again.
    EXPECT_EQ(InitPart(), StatusNotAllowed);
    EXPECT_EQ(FormFeed(), StatusLifecycleError);
  }
  EXPECT_EQ(InitTwo(0), kOk);
  EXPECT_EQ(InitPart(), kOk);
}

TEST(InitTwoSize, SizeIsComparedInItsLow16Bits) {
  const JobSettings settings = MakeSettings({});
  for (int32_t size : {534, 0x10000 + 534, 534 - 0x10000, 0x7FFF0000 + 534}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Job job;
    EXPECT_EQ(OutputInitTwo(job.handle(), &settings, size), kOk);
    EXPECT_EQ(OutputInitPart(job.handle(), &settings), kOk);
  }
}

TEST_F(CallOrder, InitTwoWithAWrongSizeStillSwitchesToFormFeed) {
  ASSERT_EQ(InitTwo(1, 533), StatusRefused);

  // The switch stays: InitTwo is no longer in its first state.
  EXPECT_EQ(InitTwo(1), StatusLifecycleError);
  EXPECT_EQ(InitTwo(0), StatusLifecycleError);
  EXPECT_EQ(InitTwo(1, 533), StatusLifecycleError);

  // The form-feed table governs: a form feed is merely not allowed yet,
  // where the normal table would never allow it.
  EXPECT_EQ(FormFeed(), StatusNotAllowed);
  EXPECT_EQ(InitPart(), StatusNotAllowed);
  EXPECT_EQ(Produce(), StatusNotAllowed);
  EXPECT_EQ(Flush(), StatusNotAllowed);
  EXPECT_EQ(Complete(), StatusNotAllowed);
}

TEST_F(CallOrder, InitTwoWithNullSettingsChangesNothing) {
  EXPECT_EQ(OutputInitTwo(job_.handle(), nullptr, INKBAND_SETTINGS_SIZE), StatusRefused);
  // Neither the first state nor the normal table was left.
  EXPECT_EQ(FormFeed(), StatusLifecycleError);
  ASSERT_EQ(InitTwo(1), kOk);
  // After it, the null settings still come before the lifecycle's answer.
  EXPECT_EQ(OutputInitTwo(job_.handle(), nullptr, INKBAND_SETTINGS_SIZE), StatusRefused);
  EXPECT_EQ(InitPart(), kOk);
}

// --- Form-feed mode --------------------------------------------------------------

class FeedCallOrder : public CallOrder {
 protected:
  void SetUp() override {
    CallOrder::SetUp();
    ASSERT_EQ(InitTwo(1), kOk);
  }

  // After the job's flush has completed only OutputClose remains.
  void ExpectEverythingRefused() {
    EXPECT_EQ(InitTwo(1), StatusLifecycleError);
    EXPECT_EQ(InitPart(), StatusNotAllowed);
    EXPECT_EQ(Produce(), StatusNotAllowed);
    EXPECT_EQ(Complete(), StatusNotAllowed);
    EXPECT_EQ(Flush(), StatusNotAllowed);
    EXPECT_EQ(FormFeed(), StatusNotAllowed);
  }
};

TEST_F(FeedCallOrder, NoFormFeedBetweenPages) {
  EXPECT_EQ(FormFeed(), StatusNotAllowed);
  EXPECT_EQ(Produce(), StatusNotAllowed);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  EXPECT_EQ(InitTwo(1), StatusLifecycleError);
  EXPECT_EQ(InitPart(), kOk);
}

TEST_F(FeedCallOrder, NoFlushWhileAPageIsSetUp) {
  ASSERT_EQ(InitPart(), kOk);
  EXPECT_EQ(Flush(), StatusNotAllowed);
  EXPECT_EQ(InitPart(), StatusNotAllowed);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  ASSERT_EQ(Produce(), kOk);
  ASSERT_EQ(Complete(), kOk);
  EXPECT_EQ(Flush(), StatusNotAllowed);
  EXPECT_EQ(FormFeed(), kOk);
  EXPECT_EQ(Complete(), kOk);
}

TEST_F(FeedCallOrder, CompletedFormFeedStartsTheNextPage) {
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    ASSERT_EQ(InitPart(), kOk);
    ASSERT_EQ(Produce(), kOk);
    ExpectOnlyCompletionAllowed(StatusNotAllowed);
    ASSERT_EQ(Complete(), kOk);
    ASSERT_EQ(FormFeed(), kOk);
    ExpectOnlyCompletionAllowed(StatusNotAllowed);
    ASSERT_EQ(Complete(), kOk);

    // Between pages again.
    EXPECT_EQ(Complete(), StatusNotAllowed);
    EXPECT_EQ(FormFeed(), StatusNotAllowed);
    EXPECT_EQ(Produce(), StatusNotAllowed);
  }

  // The flush after the last page ends the job.
  ASSERT_EQ(Flush(), kOk);
  ExpectOnlyCompletionAllowed(StatusNotAllowed);
  ASSERT_EQ(Complete(), kOk);
  ExpectEverythingRefused();
}

TEST_F(FeedCallOrder, FormFeedOfAPageWithoutLines) {
  ASSERT_EQ(InitPart(), kOk);
  ASSERT_EQ(FormFeed(), kOk);
  ASSERT_EQ(Complete(), kOk);
  EXPECT_EQ(InitPart(), kOk);
}

TEST_F(FeedCallOrder, FlushBeforeAnyPageEndsTheJob) {
  ASSERT_EQ(Flush(), kOk);
  ExpectOnlyCompletionAllowed(StatusNotAllowed);
  ASSERT_EQ(Complete(), kOk);
  ExpectEverythingRefused();
}

// --- Null arguments come before the lifecycle ---------------------------------

TEST_F(CallOrder, NullArgumentsAreRefusedWhereTheLifecycleWouldRefuse) {
  const JobSettings settings = MakeSettings({});
  RasterLine line{};
  OutputList* list = kUntouched;
  // In the first state the lifecycle would answer 0xFF00 (0xFFFF for the
  // form feed): the null arguments are answered first.
  EXPECT_EQ(OutputInitPart(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(OutputProduceThree(job_.handle(), nullptr, &list), StatusRefused);
  EXPECT_EQ(OutputProduceThree(job_.handle(), &line, nullptr), StatusRefused);
  EXPECT_EQ(OutputProduceThree(job_.handle(), nullptr, nullptr), StatusRefused);
  EXPECT_EQ(OutputFlushThree(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(OutputFormFeedThree(job_.handle(), nullptr, 8), StatusRefused);
  EXPECT_EQ(list, kUntouched);

  // While a line is out with the caller, likewise.
  ASSERT_EQ(OutputInitTwo(job_.handle(), &settings, INKBAND_SETTINGS_SIZE), kOk);
  EXPECT_EQ(OutputInitTwo(job_.handle(), nullptr, INKBAND_SETTINGS_SIZE), StatusRefused);
  ASSERT_EQ(InitPart(), kOk);
  ASSERT_EQ(Produce(), kOk);
  EXPECT_EQ(OutputProduceThree(job_.handle(), nullptr, &list), StatusRefused);
  EXPECT_EQ(OutputProduceThree(job_.handle(), &line, nullptr), StatusRefused);
  EXPECT_EQ(OutputFlushThree(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(OutputFormFeedThree(job_.handle(), nullptr, 8), StatusRefused);
  EXPECT_EQ(OutputInitPart(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(list, kUntouched);
  EXPECT_EQ(Complete(), kOk);
}

TEST_F(NormalCallOrder, NullArgumentsWhereTheCallIsAllowedChangeNothing) {
  ASSERT_EQ(InitPart(), kOk);
  RasterLine line{};
  line.lineNumber = nextLine_;
  OutputList* list = kUntouched;

  // Each refused call leaves the page where it was: the next line is still
  // the next legal call, and nothing waits for a completion.
  EXPECT_EQ(OutputProduceThree(job_.handle(), nullptr, &list), StatusRefused);
  EXPECT_EQ(list, kUntouched);
  EXPECT_EQ(OutputProduceThree(job_.handle(), &line, nullptr), StatusRefused);
  EXPECT_EQ(OutputInitPart(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  ASSERT_EQ(Produce(), kOk);
  ASSERT_EQ(Complete(), kOk);

  EXPECT_EQ(OutputFlushThree(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  ASSERT_EQ(Produce(), kOk);
  ASSERT_EQ(Complete(), kOk);
  ASSERT_EQ(Flush(), kOk);
  EXPECT_EQ(Complete(), kOk);
}

TEST_F(FeedCallOrder, NullListOfAnAllowedFormFeedChangesNothing) {
  ASSERT_EQ(InitPart(), kOk);
  EXPECT_EQ(OutputFormFeedThree(job_.handle(), nullptr, 8), StatusRefused);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  ASSERT_EQ(FormFeed(), kOk);
  EXPECT_EQ(Complete(), kOk);
  EXPECT_EQ(OutputFlushThree(job_.handle(), nullptr), StatusRefused);
  EXPECT_EQ(Complete(), StatusNotAllowed);
  ASSERT_EQ(Flush(), kOk);
  EXPECT_EQ(Complete(), kOk);
}

}  // namespace
