// encode's pages from its inputs.
#include "encode_input.h"

#include <algorithm>

#include "encode.h"
#include "sample_page.h"

namespace inkband::tool {

// Turns the page options and input files of an encode request into a run of pages for the job.
// Open comes first: it opens each input, checks its first page and keeps that page, so that many
// mistakes show before any output exists. NextPage then hands those pages out in order and pulls a
// document's later pages as it reaches them, under the same size rules. The known page and line
// counts therefore start with one page an input and grow while the job runs.
PageOptions::PageOptions() {
  std::string error;
  render::ParsePaper("A4", &paper, &error);
}

// An empty paper or margins string leaves that setting of `o` as it was, while an empty
// orientation or placement sets auto or fit. The strings are applied in turn, so after a false
// return `o` may hold some of the new values.
bool ParsePageOptions(const std::string& paper, const std::string& orientation, const std::string& placement,
                      const std::string& margins, PageOptions* o, std::string* error) {
  if (paper == "image") {
    o->imagePage = true;
  } else if (!paper.empty() && !render::ParsePaper(paper, &o->paper, error)) {
    *error = "--paper: " + *error + (error->rfind("unknown paper", 0) == 0 ? ", or image" : "");
    return false;
  }
  if (orientation == "portrait") {
    o->orientation = render::Orientation::kPortrait;
  } else if (orientation == "landscape") {
    o->orientation = render::Orientation::kLandscape;
  } else if (orientation == "auto" || orientation.empty()) {
    o->orientation = render::Orientation::kAuto;
  } else {
    *error = "--orientation: " + orientation + " is not portrait, landscape or auto";
    return false;
  }
  if (placement == "fit" || placement.empty()) {
    o->placement = render::Placement::kFit;
  } else if (placement == "fill") {
    o->placement = render::Placement::kFill;
  } else if (placement == "actual") {
    o->placement = render::Placement::kActualSize;
  } else {
    *error = "--placement: " + placement + " is not fit, fill or actual";
    return false;
  }
  if (!margins.empty() && !render::ParseMargins(margins, &o->margins, error)) {
    *error = "--margins: " + *error;
    return false;
  }
  // Margins that leave no room are a mistake on the command line, found
  // before any input is opened.
  render::PageRequest req;
  req.paper = o->paper;
  req.margins = o->margins;
  render::PageLayout layout;
  // A trial layout of a 1 x 1 image, whose result is thrown away: only whether it succeeds counts.
  // Pages that take the image's own size use neither paper nor margins, so they skip it.
  if (!o->imagePage && !render::LayoutPage(req, 1, 1, 0, 0, &layout, error)) {
    *error = "--margins: " + *error;
    return false;
  }
  return true;
}

// What makes one page at a time: a single document, or the images of a plane set. The three
// vectors run in step, one entry a path. The documents stay here after the first page is gone
// because later pages are asked of them.
struct EncodeInput::Input {
  std::vector<std::string> paths;  // one, or a plane set
  std::vector<std::unique_ptr<render::Document>> docs;
  std::vector<std::unique_ptr<render::ImageSource>> first;  // the first page, opened by Open()
  int page = 0;                                             // pages of this input handed out
};

// The constructor and destructor are defined here because Input is a complete type only from this
// point, and destroying the pointers in inputs_ needs that.
EncodeInput::EncodeInput() = default;
EncodeInput::~EncodeInput() = default;

bool EncodeInput::CheckSize(const std::string& name, int width, int height, std::string* error) const {
  const EncodeRequest& r = *request_;
  const int maxWidth = MaxLineWidth(r.mode);
  if (width > maxWidth) {
    *error = name + " is " + Grouped(width) + " pixels wide; mode " + std::to_string(r.mode.entry) +
             " takes lines of at most " + Grouped(maxWidth) + " pixels";
    return false;
  }
  // firstWidth_ is still 0 while the first page is checked, so that page sets the width and passes
  // this test itself. Narrower pages are let through.
  if (r.formFeedLines > 0 && firstWidth_ > 0 && width > firstWidth_) {
    *error = name + " is " + Grouped(width) + " pixels wide, wider than the first page (" + Grouped(firstWidth_) +
             "); in form-feed mode every page takes the first page's width";
    return false;
  }
  // A form feed sends only the bands that end before its line count, so a
  // page may take no more lines than the whole bands within the form; a
  // longer page would lose its last lines, and the job refuses it.
  if (r.formFeedLines > 0 && height > FormFeedRoom(r)) {
    // With a form of 1,000 lines and bands of 48, the room is 1000 / 48 * 48 = 960 in whole
    // numbers: a page of 960 lines passes, one of 961 ends up here.
    const int room = FormFeedRoom(r);
    *error = name + " has " + Grouped(height) + " lines, more than ";
    if (room == r.formFeedLines) {
      *error += "the form-feed length of " + Grouped(r.formFeedLines);
    } else {
      *error += "the " + Grouped(room) + " lines a form-feed length of " + Grouped(r.formFeedLines) +
                " prints (whole bands of " + std::to_string(r.mode.linesPerBand) +
                " lines: the band that reaches the form-feed length is never sent)";
    }
    return false;
  }
  return true;
}

// The page an image makes: itself, or the paper (as wide as the mode
// allows).
bool EncodeInput::PageSize(const render::ImageSource& src, int* width, int* height) const {
  const PageOptions& o = request_->page;
  // On paper the size does not depend on the image, and the width is cut to the limit CheckSize
  // tests, so only the height can still be refused. An image page or plane set keeps its own width
  // and can fail on either.
  if (o.imagePage || request_->planeImages) {
    *width = src.Width();
    *height = src.Height();
  } else {
    *width = std::min(render::UmToPixels(o.paper.widthUm), MaxLineWidth(request_->mode));
    *height = render::UmToPixels(o.paper.heightUm);
  }
  return true;
}

int EncodeInput::Open(const EncodeRequest& request, const ToolIo& io, std::string* error) {
  // Only the addresses are kept, and NextPage reads through them, so the request and the io must
  // outlive this object.
  request_ = &request;
  io_ = &io;
  const ModeInfo& mode = request.mode;
  if (request.inputs.empty()) {
    firstWidth_ = kSampleWidth;
    knownPages_ = 1;
    knownLines_ = kSampleHeight;
    return CheckSize("the sample page", kSampleWidth, kSampleHeight, error) ? kExitOk : kExitFailure;
  }
  // With four input planes, eight images make two pages; six leave a remainder of 2 and are
  // refused as a usage error before any file is opened.
  const size_t group = request.planeImages ? static_cast<size_t>(mode.inputPlaneCount) : 1;
  if (request.inputs.size() % group != 0) {
    *error = "--planes takes one grey image per input plane: " + Grouped(static_cast<long long>(group)) +
             " per page (" + PlaneSummary(mode) + "), but " +
             Grouped(static_cast<long long>(request.inputs.size())) + " images were given";
    return kExitUsage;
  }
  for (size_t at = 0; at < request.inputs.size(); at += group) {
    auto in = std::make_unique<Input>();
    int width = 0, height = 0;
    for (size_t i = at; i < at + group; ++i) {
      const std::string& path = request.inputs[i];
      std::unique_ptr<render::Document> doc = render::OpenDocument(path, render::InputLimits{}, Placing(), error);
      if (doc == nullptr) return kExitFailure;
      std::unique_ptr<render::ImageSource> src = doc->NextPage(error);
      if (src == nullptr) {
        // No page and no error text means that the document ended before its first page, which is
        // an error here, though NextPage takes the same answer later on as the normal end of an
        // input.
        if (error->empty()) *error = path + ": holds no page";
        return kExitFailure;
      }
      if (request.planeImages) {
        if (src->Format() != render::PixelFormat::kGrey8) {
          *error = path + ": has " + std::to_string(render::Channels(src->Format())) +
                   " channels; plane images must be 8-bit grey, one value per pixel";
          return kExitFailure;
        }
        if (src->SampleBits() != 8) {
          *error = path + (src->SampleBits() == 16 ? ": a 16-bit image" : ": its samples are not 8-bit values") +
                   "; plane images must be 8-bit grey";
          return kExitFailure;
        }
        // The first image of the set gives the width and height further down, so the comparison
        // starts with the second.
        if (i > at && (src->Width() != width || src->Height() != height)) {
          *error = path + ": " + Grouped(src->Width()) + " x " + Grouped(src->Height()) + " pixels, but " +
                   request.inputs[at] + " has " + Grouped(width) + " x " + Grouped(height) +
                   "; the planes of a page must have one size";
          return kExitFailure;
        }
      }
      if (i == at) PageSize(*src, &width, &height);
      in->paths.push_back(path);
      in->docs.push_back(std::move(doc));
      in->first.push_back(std::move(src));
    }
    const std::string name = "page " + Grouped(knownPages_ + 1) + " (" + in->paths[0] +
                             (in->paths.size() > 1 ? ", ..." : "") + ")";
    if (!CheckSize(name, width, height, error)) return kExitFailure;
    // Set only after the check has passed, and only once: later inputs are measured against this
    // page.
    if (firstWidth_ == 0) firstWidth_ = width;
    ++knownPages_;
    knownLines_ += height;
    inputs_.push_back(std::move(in));
  }
  return kExitOk;
}

// The layout a page gets, from its own size and resolution.
bool EncodeInput::Layout(int width, int height, int dpiX, int dpiY, render::PageLayout* layout,
                         std::string* error) const {
  const PageOptions& o = request_->page;
  render::PageRequest req;
  req.paper = o.paper;
  req.margins = o.margins;
  req.orientation = o.orientation;
  req.placement = o.placement;
  // The same limit as in CheckSize and PageSize.
  req.maxLineWidth = MaxLineWidth(request_->mode);
  return render::LayoutPage(req, width, height, dpiX, dpiY, layout, error);
}

// A document drawn at its final size (PDF) is laid out before it is
// rendered, and its pages placed 1:1; pictures and plane images come at
// their own size. Its Ghostscript processes are the threads asked for with
// --threads (each holds the page it renders ahead, about 100 MB for A4);
// by default one, so that memory stays that of a few rows.
render::DocumentOptions EncodeInput::Placing() const {
  render::DocumentOptions options;
  options.processes = request_->threads > 0 ? request_->threads : 1;
  options.intent = request_->profile.intent;
  if (!request_->page.imagePage && !request_->planeImages) {
    // The callback holds this object's address and the documents are kept in inputs_, so the
    // object must not be moved while they are in use.
    options.layout = [this](int width, int height, int dpiX, int dpiY, render::PageLayout* layout,
                            std::string* error) { return Layout(width, height, dpiX, dpiY, layout, error); };
  }
  return options;
}

bool EncodeInput::MakePage(Input& in, std::unique_ptr<render::ImageSource> src, std::unique_ptr<PageSource>* page,
                           std::string* error) {
  const EncodeRequest& r = *request_;
  const PageOptions& o = r.page;
  render::PageLayout layout;
  if (o.imagePage) {
    // Page, printable area and image get one size, so the picture fills its page unscaled, without
    // paper or margins.
    layout.pageWidth = layout.areaWidth = layout.imageWidth = src->Width();
    layout.pageHeight = layout.areaHeight = layout.imageHeight = src->Height();
  } else if (const render::PageLayout* placed = src->Placed()) {
    // The source was laid out through the callback from Placing before it was drawn; working out a
    // second layout from its drawn size would place it twice.
    layout = *placed;
    if (layout.cut && !r.quiet) Say(*io_, "note: %s: %s", in.paths[0].c_str(), layout.cutNote.c_str());
  } else {
    if (!Layout(src->Width(), src->Height(), src->DpiX(), src->DpiY(), &layout, error)) {
      *error = in.paths[0] + ": " + *error;
      return false;
    }
    if (layout.cut && !r.quiet) Say(*io_, "note: %s: %s", in.paths[0].c_str(), layout.cutNote.c_str());
  }
  // The page's rows as the render library draws them, in the source's own
  // format (grey, RGB or CMYK): the job separates them.
  std::unique_ptr<render::PageRows> rows = render::PageRows::Open(src.get(), layout, error);
  // The rows were opened on the source's plain pointer. Both then move into the page together, and
  // moving the owning pointer does not change the source's address.
  if (rows == nullptr) return false;
  *page = MakeDrawnPage(std::move(src), std::move(rows), layout.pageWidth, layout.pageHeight);
  return true;
}

// True with a page set is the next page, true with a null page is the end of the job, and false is
// a failure described in `error`.
bool EncodeInput::NextPage(std::unique_ptr<PageSource>* page, std::string* name, std::string* error) {
  page->reset();
  // Needed below, where a null page from a document is told apart from a failure only by the error
  // text being empty.
  error->clear();
  const EncodeRequest& r = *request_;
  if (r.inputs.empty()) {
    if (sampleDone_) return true;
    sampleDone_ = true;
    *name = "the sample page";
    *page = MakeSamplePage();
    return true;
  }
  while (next_ < inputs_.size()) {
    Input& in = *inputs_[next_];
    std::vector<std::unique_ptr<render::ImageSource>> srcs;
    // A three-page document gives its kept page on the first call and pulls pages two and three on
    // the next two. The fourth call gets nothing, moves on and returns the following input's first
    // page. A plane set has no later pages, so its second visit ends it.
    if (in.page == 0) {
      srcs = std::move(in.first);
    } else if (!r.planeImages) {
      // A document's later pages.
      std::unique_ptr<render::ImageSource> more = in.docs[0]->NextPage(error);
      if (!error->empty()) return false;
      if (more != nullptr) srcs.push_back(std::move(more));
    }
    if (srcs.empty()) {
      ++next_;
      continue;
    }
    ++in.page;
    ++pageNumber_;
    *name = "page " + Grouped(pageNumber_) + " (" + in.paths[0] +
            (in.paths.size() > 1 ? ", ..." : in.page > 1 ? ", page " + Grouped(in.page) : "") + ")";
    // First pages were checked and counted in Open; doing it again would count them twice. A later
    // page that is refused here stops a job whose earlier pages have already been handed out.
    if (in.page > 1) {
      int width = 0, height = 0;
      PageSize(*srcs[0], &width, &height);
      if (!CheckSize(*name, width, height, error)) return false;
      ++knownPages_;
      knownLines_ += height;
    }
    if (!r.planeImages) return MakePage(in, std::move(srcs[0]), page, error);
    // A plane set: the grey values are the levels as they stand.
    std::vector<Image> planes(srcs.size());
    // Each plane is read whole into memory at one byte a pixel, which holds because Open accepted
    // only 8-bit grey images of equal size. The width is widened before the multiplication so that
    // the product is not formed in int.
    for (size_t i = 0; i < srcs.size(); ++i) {
      Image& p = planes[i];
      p.width = srcs[i]->Width();
      p.height = srcs[i]->Height();
      p.channels = 1;
      p.pixels.resize(static_cast<size_t>(p.width) * p.height);
      if (!srcs[i]->ReadRows(p.height, p.pixels.data(), error)) return false;
    }
    return MakePlaneSetPage(std::move(planes), in.paths, r.mode, page, error);
  }
  // All inputs are used up, and the page is still null from the reset at the top, which tells the
  // caller to stop.
  return true;
}

}  // namespace inkband::tool
