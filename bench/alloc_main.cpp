// Allocations per page, counted by the heap layer's seam: each benchmark page
// runs once through the public API of the static test core (the module's
// sources built with the counting seam), and every call's allocations are
// put down to what the call did. Page setup allocates the page's buffers,
// producing calls that send a band may add command chunks (plane selection,
// skips), and a line that only joins its band allocates nothing.
//
// Exit status 1 when a line that lists nothing allocated, or blocks leaked.
#include <cstdio>

#include "inkband/output.h"
#include "pages.h"
#include "platform/platform.h"

namespace inkband_bench {
namespace {

namespace seam = inkband::seam;

struct Counts {
  long setup = 0;        // open, settings and page setup
  long plainCalls = 0;   // producing calls whose list is empty
  long plainAllocs = 0;
  long listingCalls = 0; // producing calls that list something
  long listingAllocs = 0;
  long completeAllocs = 0;
  long flushAllocs = 0;  // the flush and its completion
  long total = 0;
  long frees = 0;
  long leaked = 0;
};

bool Ok(StatusWord status) { return !INKBAND_FAILED(status); }

bool CountPage(Page& page, Counts* c) {
  const long liveBefore = seam::LiveBlocks();
  seam::ResetCounters();
  OutputContext* ctx = nullptr;
  bool ok = OutputOpen(&ctx) == StatusOpened && Ok(OutputInitTwo(&ctx, &page.settings, INKBAND_SETTINGS_SIZE)) &&
            Ok(OutputInitPart(&ctx, &page.settings));
  c->setup = seam::AllocationCount();
  RasterLine line{};
  OutputList* list = nullptr;
  for (int32_t y = 0; ok && y < kPageHeight; ++y) {
    line.lineNumber = y;
    for (int p = 0; p < page.planes; ++p) line.planeLines[p] = PlaneLine{page.Line(p, y), kPageWidth, 0, 0, 0};
    const long before = seam::AllocationCount();
    ok = Ok(OutputProduceThree(&ctx, &line, &list));
    const long made = seam::AllocationCount() - before;
    if (!ok) break;
    if (list->count == 0) {
      ++c->plainCalls;
      c->plainAllocs += made;
    } else {
      ++c->listingCalls;
      c->listingAllocs += made;
    }
    const long beforeComplete = seam::AllocationCount();
    ok = Ok(OutputCompleteThree(&ctx, 0));
    c->completeAllocs += seam::AllocationCount() - beforeComplete;
  }
  const long beforeFlush = seam::AllocationCount();
  ok = ok && Ok(OutputFlushThree(&ctx, &list)) && Ok(OutputCompleteThree(&ctx, 0));
  c->flushAllocs = seam::AllocationCount() - beforeFlush;
  OutputClose(&ctx);
  c->total = seam::AllocationCount();
  c->frees = seam::FreeCount();
  c->leaked = seam::LiveBlocks() - liveBefore;
  return ok;
}

}  // namespace
}  // namespace inkband_bench

int main() {
  using namespace inkband_bench;
  std::printf("Allocations per page (one job of one page, through the public API)\n");
  std::printf("%-6s %6s %12s %8s %14s %8s %6s %6s %6s %6s\n", "page", "setup", "plain lines", "allocs",
              "listing lines", "allocs", "flush", "total", "frees", "status");
  bool good = true;
  for (PageKind kind : kAllPages) {
    Page& page = GetPage(kind);
    Counts c;
    const bool ok = CountPage(page, &c);
    const bool clean = ok && c.plainAllocs == 0 && c.completeAllocs == 0 && c.leaked == 0;
    good = good && clean;
    std::printf("%-6s %6ld %12ld %8ld %14ld %8ld %6ld %6ld %6ld %6s\n", page.name, c.setup, c.plainCalls,
                c.plainAllocs, c.listingCalls, c.listingAllocs, c.flushAllocs, c.total, c.frees,
                clean ? "ok" : "FAIL");
  }
  std::printf("(plain lines: producing calls that list nothing; listing lines: calls that send a band,\n"
              " whose allocations are the command chunks of plane selections and skips)\n");
  return good ? 0 : 1;
}
