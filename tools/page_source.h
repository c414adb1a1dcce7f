// Pages as the encoder takes them: rows of ink levels, one row per input
// plane of the print mode, made from an image, the sample page or a plane
// set given directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halftone.h"
#include "image_io.h"
#include "mode_options.h"

namespace inkband::tool {

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Levels of row y (rows in order from 0) for every input plane: levels[i]
  // receives Width() values 0 to the plane's levels - 1.
  virtual void Row(int y, uint8_t* const* levels) = 0;
  // False with `error` once a row could not be made (a file that broke off
  // while it was read): nothing of the page may then be used.
  virtual bool Good(std::string* /*error*/) const { return true; }
};

// RGB rows made elsewhere (an input laid out on the page), in order from
// row 0; false with `error` when a row can't be made.
class RgbRows {
 public:
  virtual ~RgbRows() = default;
  virtual bool Fill(int y, uint8_t* rgb, std::string* error) = 0;
};

// A page of such rows, separated and halftoned for the mode.
std::unique_ptr<PageSource> MakeRgbPage(int width, int height, std::unique_ptr<RgbRows> rows, const ModeInfo& mode,
                                        HalftoneMethod method);

// An RGB image, separated and halftoned for the mode.
std::unique_ptr<PageSource> MakeImagePage(Image rgb, const ModeInfo& mode, HalftoneMethod method);

// The embedded sample page, separated and halftoned for the mode.
std::unique_ptr<PageSource> MakeSamplePage(const ModeInfo& mode, HalftoneMethod method);

// A plane set: one grey image per input plane, whose values are the levels.
// False with `error` when the images' sizes disagree or a value is not below
// its plane's levels (the first such pixel is named).
bool MakePlaneSetPage(std::vector<Image> planes, const std::vector<std::string>& paths,
                      const ModeInfo& mode, std::unique_ptr<PageSource>* page, std::string* error);

}  // namespace inkband::tool
