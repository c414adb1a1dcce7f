// The module's outer surface: opening and closing, the placeholders, and
// the calling order the lifecycle enforces, through the public C API only.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace inkband_test;

namespace {

constexpr StatusWord kOk = StatusOk;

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
}

TEST(Lifecycle, CallsOutOfOrderAfterOpen) {
  Job job;
  JobSettings settings = MakeSettings({});
  RasterLine line{};
  OutputList* list = nullptr;
  EXPECT_EQ(OutputInitPart(job.handle(), &settings), StatusNotAllowed);
  EXPECT_EQ(OutputProduceThree(job.handle(), &line, &list), StatusNotAllowed);
  EXPECT_EQ(OutputCompleteThree(job.handle(), 0), StatusNotAllowed);
  EXPECT_EQ(OutputFlushThree(job.handle(), &list), StatusNotAllowed);
  EXPECT_EQ(OutputFormFeedThree(job.handle(), &list, 8), StatusLifecycleError);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(OutputInitTwo(job.handle(), &settings, INKBAND_SETTINGS_SIZE), kOk);
  EXPECT_EQ(OutputInitTwo(job.handle(), &settings, INKBAND_SETTINGS_SIZE), StatusLifecycleError);
}

}  // namespace
