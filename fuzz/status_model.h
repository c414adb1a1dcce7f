// What status each export must return, worked out from the outside: the
// lifecycle tables by state, the settings and line checks, and whether an
// allocation was made to fail during the call. The lifecycle fuzzer holds one
// StatusModel per job beside the module and compares every status with it.
//
// The model reads the print-mode table through the module's own lookups
// (the table is checked against its rules elsewhere); everything else here is
// written independently of the module's code.
#pragma once

#include <cstdint>

#include "inkband/output.h"
#include "mode/mode.h"

namespace inkband_fuzz {

// Operation codes of the lifecycle exports.
enum class Op : int { kInitTwo = 1, kInitPart = 3, kProduce = 4, kComplete = 5, kFlush = 6, kFormFeed = 8 };

// The planes and depths of a print mode, as a page of it takes lines.
struct PageShape {
  const inkband::PrintModeEntry* mode = nullptr;
  int layout = 0;
  int inputPlanes = 0;
  int outputPlanes = 0;
  int inputBits[4] = {0, 0, 0, 0};  // bits per pixel of each input plane
};

// The shape of the settings' print mode; false when they have none.
bool ShapeOfSettings(const JobSettings& settings, PageShape* shape);

int16_t SettingsField(const JobSettings& settings, int offset);

class StatusModel {
 public:
  // A context was just opened.
  void Open();
  void Close() { open_ = false; }
  bool open() const { return open_; }

  // Each returns the status the export must give for a call on the open
  // context (callers handle null handles and closed contexts) and moves the
  // model as the module moves. `failed` tells that an allocation made during
  // the call was made to fail.
  StatusWord InitTwo(const JobSettings* settings, int32_t size);
  StatusWord InitPart(const JobSettings* settings, bool failed);
  StatusWord Produce(const RasterLine* line, bool nullList, bool failed);
  StatusWord Complete();
  StatusWord Flush(bool nullList, bool failed);
  StatusWord FormFeed(bool nullList, bool failed);

  // The page set up last, and the job's state as the model sees it.
  const PageShape& page() const { return page_; }
  bool pageReady() const;
  int32_t lastLine() const { return lastLine_; }
  int32_t pageWidth() const { return pageWidth_; }
  bool formFeedMode() const { return formFeedMode_; }
  int state() const { return state_; }

 private:
  // The refusal status of `op` in the current state, or StatusOk when the
  // table allows it; Commit moves to the next state.
  StatusWord Check(Op op) const;
  void Commit(Op op);
  bool LineAdmitted(const RasterLine& line) const;

  bool open_ = false;
  int state_ = 1;
  bool feedTable_ = false;
  bool formFeedMode_ = false;
  bool buffersKept_ = false;  // a full page setup succeeded in this job
  PageShape job_;             // print mode of the last full page setup
  PageShape page_;
  int32_t pageWidth_ = 0;
  int32_t lastLine_ = -1;
};

}  // namespace inkband_fuzz
