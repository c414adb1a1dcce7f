// `inkband encode`'s pages: every input opened through the render library
// by its content (PNM, PAM and PNG everywhere; JPEG, TIFF, WebP and PDF
// where the system's libraries are), each page laid out on the paper at
// 600 dpi; or, with `--paper image`, the page the image itself, pixel for
// pixel. Plane sets and the embedded sample page are pages as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inkband/render.h"
#include "page_source.h"
#include "tool.h"

namespace inkband::tool {

struct EncodeRequest;

struct PageOptions {
  PageOptions();
  bool imagePage = false;  // --paper image: the page is the image, no margins
  render::PaperSize paper;  // A4
  render::Margins margins;  // 3 mm a side
  render::Orientation orientation = render::Orientation::kAuto;
  render::Placement placement = render::Placement::kFit;
};

// The words of --paper, --orientation (portrait, landscape, auto),
// --placement (fit, fill, actual) and --margins; empty words keep the
// defaults. False with a message naming the option.
bool ParsePageOptions(const std::string& paper, const std::string& orientation, const std::string& placement,
                      const std::string& margins, PageOptions* options, std::string* error);

// The pages of one job, in order.
class EncodeInput {
 public:
  EncodeInput();
  ~EncodeInput();
  EncodeInput(const EncodeInput&) = delete;
  EncodeInput& operator=(const EncodeInput&) = delete;

  // Opens every input and reads its first page's header, so that a missing,
  // unreadable or unfitting input is refused before anything is written.
  // Returns an exit code; kExitOk when every input is fine. Notes (a page
  // cut to the mode's widest line) go to `io` unless the request is quiet.
  int Open(const EncodeRequest& request, const ToolIo& io, std::string* error);

  int FirstWidth() const { return firstWidth_; }
  // Pages and lines known so far (a PDF's later pages are found as they
  // come).
  int KnownPages() const { return knownPages_; }
  int64_t KnownLines() const { return knownLines_; }

  // The next page and its name ("page 2 (photo.pdf, page 2)"); a null page
  // at the end. False with `error` when an input fails.
  bool NextPage(std::unique_ptr<PageSource>* page, std::string* name, std::string* error);

 private:
  struct Input;
  bool CheckSize(const std::string& name, int width, int height, std::string* error) const;
  bool PageSize(const render::ImageSource& src, int* width, int* height) const;
  bool Layout(int width, int height, int dpiX, int dpiY, render::PageLayout* layout, std::string* error) const;
  render::DocumentOptions Placing() const;
  bool MakePage(Input& in, std::unique_ptr<render::ImageSource> src, std::unique_ptr<PageSource>* page,
                std::string* error);

  const EncodeRequest* request_ = nullptr;
  const ToolIo* io_ = nullptr;
  std::vector<std::unique_ptr<Input>> inputs_;
  size_t next_ = 0;
  int pageNumber_ = 0;
  int firstWidth_ = 0;
  int knownPages_ = 0;
  int64_t knownLines_ = 0;
  bool sampleDone_ = false;
};

}  // namespace inkband::tool
