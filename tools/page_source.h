// Pages as the encoder hands them to the render library's job: rows of
// pixels (an input laid out on the paper, the embedded sample page), which
// the job separates and halftones for the mode, or a plane set given
// directly, whose rows are the levels themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_io.h"
#include "inkband/render.h"
#include "mode_options.h"

namespace inkband::tool {

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Rows from this one down are blank and are not handed to the job (the
  // module sends nothing for them either way).
  virtual int InkedRows() const { return Height(); }
  // Hands the next row (rows in order from 0) to `job`. False with `error`
  // when the row could not be made or the job refused it: nothing of the
  // page may then be used.
  virtual bool PutRow(render::JobWriter* job, std::string* error) = 0;
  // After the last row handed over: what is left of the input is read, so
  // that a file broken where the page crops it still fails the job.
  virtual bool Finish(std::string* /*error*/) { return true; }
};

// A page drawn by the render library from an input (`rows` drawn from
// `source`, which it reads).
std::unique_ptr<PageSource> MakeDrawnPage(std::unique_ptr<render::ImageSource> source,
                                          std::unique_ptr<render::PageRows> rows, int width, int height);

// The embedded sample page.
std::unique_ptr<PageSource> MakeSamplePage();

// A plane set: one grey image per input plane, whose values are the levels.
// False with `error` when the images' sizes disagree or a value is not below
// its plane's levels (the first such pixel is named).
bool MakePlaneSetPage(std::vector<Image> planes, const std::vector<std::string>& paths,
                      const ModeInfo& mode, std::unique_ptr<PageSource>* page, std::string* error);

}  // namespace inkband::tool
