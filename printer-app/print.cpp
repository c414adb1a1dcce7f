// Printing: PAPPL's raster lines, documents through the render library and
// raw streams, all into the printer's stream on the job's device.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "conformance.h"
#include "job_options.h"

namespace inkband::app {
namespace {

using render::PixelFormat;

// Every piece of the stream goes to the device as the module lists it.
class DeviceSink final : public render::StreamSink {
 public:
  explicit DeviceSink(pappl_device_t* device) : device_(device) {}
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (length == 0) return true;
    if (papplDeviceWrite(device_, data, length) < 0) {
      *error = "writing to the printer failed";
      return false;
    }
    return true;
  }

 private:
  pappl_device_t* device_;
};

// A document's stream, kept in the spool directory until the whole
// document has rendered: a picture or PDF that turns out broken halfway
// must not leave half a page in the printer. The file goes when the job
// ends, whatever way it ends.
class SpoolSink final : public render::StreamSink {
 public:
  explicit SpoolSink(pappl_job_t* job) {
    fd_ = papplJobOpenFile(job, path_, sizeof path_, nullptr, "inkband-stream", "w");
  }
  ~SpoolSink() override {
    if (fd_ >= 0) close(fd_);
    if (path_[0]) unlink(path_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    while (length > 0) {
      const ssize_t done = write(fd_, data, length);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        *error = std::string("cannot spool the printer's stream: ") + strerror(errno);
        return false;
      }
      data += done;
      length -= static_cast<size_t>(done);
    }
    return true;
  }
  // The whole stream, piece by piece, to the printer (PAPPL opens the
  // spool file for writing only: it is read through a descriptor of its
  // own).
  bool SendTo(pappl_device_t* device, std::string* error) {
    const int in = open(path_, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      *error = std::string("cannot read the spooled stream: ") + strerror(errno);
      return false;
    }
    unsigned char buffer[65536];
    bool ok = true;
    for (;;) {
      const ssize_t count = read(in, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        *error = std::string("cannot read the spooled stream: ") + strerror(errno);
        ok = false;
        break;
      }
      if (count == 0) break;
      if (papplDeviceWrite(device, buffer, static_cast<size_t>(count)) < 0) {
        *error = "writing to the printer failed";
        ok = false;
        break;
      }
    }
    close(in);
    return ok;
  }

 private:
  int fd_ = -1;
  char path_[1024] = "";
};

// One module context per job, from the first raster page to the end.
struct RasterJob {
  explicit RasterJob(pappl_device_t* device) : sink(device) {}
  DeviceSink sink;
  std::unique_ptr<render::JobWriter> writer;
  JobSettings settings;
  pappl_raster_type_t rasterTypes = 0;
  PixelFormat format = PixelFormat::kGrey8;
  unsigned width = 0, height = 0, nextRow = 0;
  bool failed = false;    // a page was refused: the job must not be finished
  bool pageOpen = false;  // begun and not ended (a job canceled mid-page)
};

// A job that must not print: the reason in job-state-message and the log.
// The client is not told where the spool keeps its document. A job
// canceled meanwhile ends canceled, not as a document error (PAPPL drops
// a canceled job's document while its filter may still be opening it).
bool Refuse(pappl_job_t* job, std::string message) {
  if (papplJobIsCanceled(job)) return false;
  if (const char* filename = papplJobGetFilename(job); filename && *filename) {
    const std::string path(filename);
    for (size_t at; (at = message.find(path)) != std::string::npos;)
      message.replace(at, path.size(), "the document");
  }
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
  return false;
}

IppQuality QualityOf(ipp_quality_t quality) {
  if (quality == IPP_QUALITY_DRAFT) return IppQuality::kDraft;
  if (quality == IPP_QUALITY_HIGH) return IppQuality::kHigh;
  return IppQuality::kNormal;
}

IppColour ColourOf(pappl_color_mode_t mode) {
  if (mode & PAPPL_COLOR_MODE_COLOR) return IppColour::kColour;
  if (mode & PAPPL_COLOR_MODE_MONOCHROME) return IppColour::kMonochrome;
  if (mode & PAPPL_COLOR_MODE_PROCESS_MONOCHROME) return IppColour::kProcessMonochrome;
  if (mode & PAPPL_COLOR_MODE_BI_LEVEL) return IppColour::kBiLevel;
  if (mode & PAPPL_COLOR_MODE_AUTO_MONOCHROME) return IppColour::kMonochrome;
  return IppColour::kAuto;
}

IppContent ContentOf(pappl_content_t content) {
  if (content & PAPPL_CONTENT_PHOTO) return IppContent::kPhoto;
  if (content & PAPPL_CONTENT_TEXT) return IppContent::kText;
  if (content & PAPPL_CONTENT_GRAPHIC) return IppContent::kGraphic;
  if (content & PAPPL_CONTENT_TEXT_AND_GRAPHIC) return IppContent::kTextAndGraphic;
  return IppContent::kAuto;
}

// A vendor setting: the job's value, else the printer's default. PAPPL 1.3
// passes only what the job sent; the defaults live in the driver
// attributes, where the web page and Set-Printer-Attributes change them.
std::string VendorValue(pappl_pr_options_t* options, ipp_t* driverAttrs, const char* name) {
  if (const char* value = cupsGetOption(name, options->num_vendor, options->vendor)) return value;
  const std::string defaultName = std::string(name) + "-default";
  if (ipp_attribute_t* attr = ippFindAttribute(driverAttrs, defaultName.c_str(), IPP_TAG_ZERO)) {
    char text[256];
    ippAttributeString(attr, text, sizeof text);
    return text;
  }
  return kAutoKeyword;
}

const PrinterKind* KindOf(pappl_job_t* job) {
  const char* driver = papplPrinterGetDriverName(papplJobGetPrinter(job));
  return FindPrinterKind(driver ? driver : "");
}

}  // namespace

// The print mode and render settings of a job, or a refusal.
bool SettingsOfJob(pappl_job_t* job, pappl_pr_options_t* options, JobSettings* settings) {
  const PrinterKind* kind = KindOf(job);
  if (!kind) return Refuse(job, "the printer's driver is not an inkband driver");
  JobRequest request;
  request.quality = QualityOf(options->print_quality);
  request.colour = ColourOf(options->print_color_mode);
  request.content = ContentOf(options->print_content_optimize);
  if (options->media.type[0]) request.mediaType = options->media.type;
  ipp_t* driverAttrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
  request.inkSet = VendorValue(options, driverAttrs, kInkSetAttr);
  request.gradation = VendorValue(options, driverAttrs, kGradationAttr);
  request.mediaCode = VendorValue(options, driverAttrs, kMediaCodeAttr);
  ippDelete(driverAttrs);

  std::string error;
  if (!ChooseJobSettings(*kind, request, settings, &error)) return Refuse(job, error);
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing in %s.",
              DescribeSettings(settings->render.mode).c_str());
  // A nearest mode instead of the one asked for is said where the client
  // sees it, and stays there when the job completes.
  if (!settings->warning.empty()) {
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", settings->warning.c_str());
    papplJobSetMessage(job, "%s", settings->warning.c_str());
  }
  return true;
}

namespace {

std::string ColourSpaceName(cups_cspace_t space) {
  switch (space) {
    case CUPS_CSPACE_W:
      return "device grey";
    case CUPS_CSPACE_RGB:
      return "device RGB";
    case CUPS_CSPACE_K:
      return "device black";
    case CUPS_CSPACE_CMYK:
      return "device CMYK";
    case CUPS_CSPACE_SW:
      return "sGray";
    case CUPS_CSPACE_SRGB:
      return "sRGB";
    case CUPS_CSPACE_ADOBERGB:
      return "AdobeRGB";
    default:
      return "colour space " + std::to_string(static_cast<int>(space));
  }
}

RasterJob* JobOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

// A refused page: PAPPL still ends the job, which then must not finish a
// stream whose page was cut short.
bool RefusePage(pappl_job_t* job, RasterJob* state, std::string message) {
  state->failed = true;
  return Refuse(job, std::move(message));
}

render::Orientation OrientationOf(ipp_orient_t orientation) {
  switch (orientation) {
    case IPP_ORIENT_PORTRAIT:
    case IPP_ORIENT_REVERSE_PORTRAIT:
      return render::Orientation::kPortrait;
    case IPP_ORIENT_LANDSCAPE:
    case IPP_ORIENT_REVERSE_LANDSCAPE:
      return render::Orientation::kLandscape;
    default:
      return render::Orientation::kAuto;
  }
}

IppScaling ScalingOf(pappl_scaling_t scaling) {
  if (scaling & PAPPL_SCALING_FILL) return IppScaling::kFill;
  if (scaling & PAPPL_SCALING_FIT) return IppScaling::kFit;
  if (scaling & PAPPL_SCALING_NONE) return IppScaling::kNone;
  if (scaling & PAPPL_SCALING_AUTO_FIT) return IppScaling::kAutoFit;
  return IppScaling::kAuto;
}

// The header of the page the client sent, as libcups last read it on this
// thread (see raster_guard.cpp): PAPPL streams a raster job on the client's
// thread, reading each page's header just before it starts the page.
struct ClientHeader {
  bool valid = false;
  cups_page_header2_t header;
};
thread_local ClientHeader clientHeader;

// A page outside page-ranges: its rows are read all the same, so that the
// document is whole and the next page starts where it should.
bool SkipPage(render::ImageSource* source, std::string* error) {
  constexpr int kRows = 16;
  std::vector<uint8_t> rows(static_cast<size_t>(source->Width()) *
                            render::Channels(source->Format()) * kRows);
  for (int y = 0; y < source->Height(); y += kRows)
    if (!source->ReadRows(std::min(kRows, source->Height() - y), rows.data(), error)) return false;
  return true;
}

}  // namespace

void NoteClientRasterHeader(const cups_page_header2_t& header) {
  clientHeader.header = header;
  clientHeader.valid = true;
}

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  auto state = std::make_unique<RasterJob>(device);
  if (!SettingsOfJob(job, options, &state->settings)) return false;
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
  state->rasterTypes = data.raster_types;
  std::string error;
  state->writer = render::OpenJob(state->settings.render, &state->sink, &error);
  if (!state->writer) return Refuse(job, "cannot start the job: " + error);
  papplJobSetData(job, state.release());
  return true;
}

bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/,
                     unsigned page) {
  RasterJob* state = JobOf(job);
  if (!state) return false;
  // PAPPL 1.3 hands a client's PWG or Apple raster header on as it came
  // when it has 8 bits or more, and for a 1-bit raster hands on a header of
  // its own while the lines it converts come out inverted: what the printer
  // does not advertise must be refused here, judged by the client's own
  // header where there is one, or it would print as garbage or in a corner
  // of the page.
  const bool fromClient = clientHeader.valid;
  clientHeader.valid = false;
  const auto& h = fromClient ? clientHeader.header : options->header;
  const std::string where = "page " + std::to_string(page) + ": ";  // PAPPL counts from 1
  if (fromClient &&
      (h.cupsWidth != options->header.cupsWidth || h.cupsHeight != options->header.cupsHeight))
    return RefusePage(job, state,
                      where + "the raster's page size changed on its way to the printer");
  if (h.cupsBitsPerColor != 8)
    return RefusePage(job, state,
                      where + "a raster of " + std::to_string(h.cupsBitsPerColor) +
                          "-bit colour; this printer takes 8-bit rasters (sgray_8, srgb_8)");
  if (h.cupsColorSpace == CUPS_CSPACE_SW && (state->rasterTypes & PAPPL_PWG_RASTER_TYPE_SGRAY_8)) {
    state->format = PixelFormat::kGrey8;
  } else if (h.cupsColorSpace == CUPS_CSPACE_SRGB &&
             (state->rasterTypes & PAPPL_PWG_RASTER_TYPE_SRGB_8)) {
    state->format = PixelFormat::kRgb8;
  } else {
    return RefusePage(
        job, state,
        where + "a raster in " + ColourSpaceName(h.cupsColorSpace) +
            " is not one this printer advertises (" +
            ((state->rasterTypes & PAPPL_PWG_RASTER_TYPE_SRGB_8) ? "sgray_8, srgb_8" : "sgray_8") +
            ")");
  }
  const unsigned channels = static_cast<unsigned>(render::Channels(state->format));
  if (h.cupsBitsPerPixel != 8 * channels || h.cupsBytesPerLine != h.cupsWidth * channels)
    return RefusePage(job, state,
                      where + "inconsistent raster header (" + std::to_string(h.cupsBitsPerPixel) +
                          " bits per pixel, " + std::to_string(h.cupsBytesPerLine) +
                          " bytes per line)");
  if (h.HWResolution[0] != render::kDpi || h.HWResolution[1] != render::kDpi)
    return RefusePage(job, state,
                      where + "the raster is " + std::to_string(h.HWResolution[0]) + "x" +
                          std::to_string(h.HWResolution[1]) +
                          " dpi; this printer prints 600x600 dpi only");
  const int maxWidth = render::MaxLineWidth(state->settings.render.mode);
  if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsWidth > static_cast<unsigned>(maxWidth))
    return RefusePage(job, state,
                      where + "a page of " + std::to_string(h.cupsWidth) + " x " +
                          std::to_string(h.cupsHeight) + " pixels does not fit (at most " +
                          std::to_string(maxWidth) + " pixels wide in this mode)");
  std::string error;
  if (!state->writer->BeginPage(static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight),
                                &error))
    return RefusePage(job, state, where + error);
  state->width = h.cupsWidth;
  state->height = h.cupsHeight;
  state->nextRow = 0;
  state->pageOpen = true;
  return true;
}

bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                     unsigned y, const unsigned char* line) {
  RasterJob* state = JobOf(job);
  if (!state) return false;
  if (y != state->nextRow || y >= state->height)
    return RefusePage(job, state, "raster line " + std::to_string(y) + " out of order");
  std::string error;
  if (!state->writer->PutRow(line, state->format, &error)) return RefusePage(job, state, error);
  ++state->nextRow;
  return true;
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                   unsigned /*page*/) {
  RasterJob* state = JobOf(job);
  if (!state) return false;
  std::string error;
  if (!state->writer->EndPage(&error)) return RefusePage(job, state, error);
  state->pageOpen = false;
  return true;
}

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
  std::unique_ptr<RasterJob> state(JobOf(job));
  papplJobSetData(job, nullptr);
  // A stream cut short stays unfinished: the job ends aborted or canceled.
  if (!state || state->failed || state->pageOpen) return false;
  std::string error;
  const bool ok = state->writer->Finish(&error);
  papplDeviceFlush(device);
  if (!ok) return Refuse(job, error);
  return true;
}

bool DocumentFilter(pappl_job_t* job, pappl_device_t* device, void* /*context*/) {
  // PAPPL 1.3.1 may start a job that a Cancel-Job has just canceled while
  // pending, its document already removed: it is canceled again here, so
  // that it ends canceled rather than aborted.
  if (const char* document = papplJobGetFilename(job); !document || !*document) {
    papplJobCancel(job);
    return false;
  }
  const PrinterKind* kind = KindOf(job);
  if (!kind) return Refuse(job, "the printer's driver is not an inkband driver");
  std::unique_ptr<pappl_pr_options_t, void (*)(pappl_pr_options_t*)> options(
      papplJobCreatePrintOptions(job, 0, kind->colour), papplJobDeletePrintOptions);
  if (!options) return Refuse(job, "cannot read the job's options");
  JobSettings settings;
  if (!SettingsOfJob(job, options.get(), &settings)) return false;

  std::string error;
  SpoolSink sink(job);
  if (!sink.ok()) return Refuse(job, "cannot spool the printer's stream");
  std::unique_ptr<render::JobWriter> writer = render::OpenJob(settings.render, &sink, &error);
  if (!writer) return Refuse(job, "cannot start the job: " + error);

  render::PageRequest request;
  const pappl_media_col_t& media = options->media;
  request.paper.name = "Custom";
  request.paper.pwgName = media.size_name;
  request.paper.widthUm = media.size_width * 10;
  request.paper.heightUm = media.size_length * 10;
  request.margins = {media.top_margin * 10, media.right_margin * 10, media.bottom_margin * 10,
                     media.left_margin * 10};
  request.orientation = OrientationOf(RequestedOrientation(job, options->orientation_requested));
  request.maxLineWidth = render::MaxLineWidth(settings.render.mode);

  // page-ranges (one range): the pages outside it are read and dropped.
  int firstPage = 1, lastPage = INT_MAX;
  if (ipp_attribute_t* ranges = papplJobGetAttribute(job, "page-ranges")) {
    int upper = 0;
    firstPage = ippGetRange(ranges, 0, &upper);
    lastPage = upper;
  }

  // Every copy reads the document again: pages are streamed, not kept.
  const char* filename = papplJobGetFilename(job);
  const int copies = options->copies > 1 ? options->copies : 1;
  int pages = 0;
  bool cutSaid = false;
  for (int copy = 0; copy < copies; ++copy) {
    std::unique_ptr<render::Document> document =
        render::OpenDocument(filename ? filename : "", render::InputLimits{},
                             DocumentOptions(job, *options), &error);
    if (!document) return Refuse(job, "cannot read the document: " + error);
    int page = 0, printed = 0;
    for (;;) {
      if (papplJobIsCanceled(job)) return false;
      std::unique_ptr<render::ImageSource> source = document->NextPage(&error);
      if (!source) {
        if (!error.empty()) return Refuse(job, "page " + std::to_string(page + 1) + ": " + error);
        break;
      }
      ++page;
      if (page < firstPage || page > lastPage) {
        if (!SkipPage(source.get(), &error))
          return Refuse(job, "page " + std::to_string(page) + ": " + error);
        continue;
      }
      render::PageLayout layout;
      if (!LayoutDocumentPage(request, ScalingOf(options->print_scaling), source->Width(),
                              source->Height(), source->DpiX(), source->DpiY(), &layout, &error) ||
          !render::RenderPage(writer.get(), source.get(), layout, &error))
        return Refuse(job, "page " + std::to_string(page) + ": " + error);
      // A page cut at the mode's widest line or a picture cropped at its
      // own size: in the log for each page, and for the first where the
      // client sees it, after the mode's warning if there is one.
      if (layout.cut && copy == 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", layout.cutNote.c_str());
        if (!cutSaid) {
          cutSaid = true;
          const std::string note = "page " + std::to_string(page) + ": " + layout.cutNote;
          const std::string message = settings.warning.empty() ? note : settings.warning + "; " + note;
          papplJobSetMessage(job, "%s", message.c_str());
        }
      }
      ++printed;
      papplJobSetImpressionsCompleted(job, 1);
    }
    if (printed == 0)
      return Refuse(job, page == 0 ? "the document has no pages"
                                   : "page-ranges selects none of the document's " +
                                         std::to_string(page) + " pages");
    pages += printed;
  }
  if (!writer->Finish(&error) || !sink.SendTo(device, &error)) return Refuse(job, error);
  papplDeviceFlush(device);
  papplJobSetImpressions(job, pages);
  return true;
}

bool PrintRawStream(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
  const char* filename = papplJobGetFilename(job);
  const int fd = filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return Refuse(job, std::string("cannot open the job's document: ") + strerror(errno));
  // The stream goes to the printer as it came; only something that is not
  // a stream at all (it must start with the setup command) is refused.
  unsigned char buffer[65536];
  bool first = true, ok = true;
  std::string error;
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      error = std::string("reading the job's document failed: ") + strerror(errno);
      ok = false;
      break;
    }
    if (count == 0) break;
    if (first && !DetectFormat(buffer, static_cast<size_t>(count), nullptr)) {
      error = "the document is not an inkband stream (it does not start with the setup command)";
      ok = false;
      break;
    }
    first = false;
    if (papplDeviceWrite(device, buffer, static_cast<size_t>(count)) < 0) {
      error = "writing to the printer failed";
      ok = false;
      break;
    }
  }
  close(fd);
  if (ok && first) {
    error = "the document is empty";
    ok = false;
  }
  if (!ok) return Refuse(job, error);
  papplDeviceFlush(device);
  return true;
}

}  // namespace inkband::app
