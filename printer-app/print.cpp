// Printing: PAPPL's raster lines, documents through the render library and
// raw streams, all into the printer's stream on the job's device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "conformance.h"
#include "job_options.h"
#include "job_record.h"
#include "profiles.h"
#include "raster_page.h"
#include "stream_scan.h"

namespace inkband::app {
namespace {

using render::PixelFormat;

std::string Mib(int64_t bytes) { return render::Grouped((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// Writes to the job's device; false with the device's own error (the
// write's errno) as the reason. PAPPL keeps writes smaller than its buffer
// until a flush, which reports nothing: the stream goes in pieces of 64 KiB,
// which it writes at once, and after the flush the device's count of bytes
// written must reach what was handed to it (the device was opened for this
// job, so its count is the job's).
bool DeviceWrite(pappl_device_t* device, const unsigned char* data, size_t length,
                 std::string* error) {
  errno = 0;
  if (papplDeviceWrite(device, data, length) >= 0) return true;
  const int saved = errno;
  *error = std::string("writing to the printer failed: ") +
           (saved ? strerror(saved) : "the device refused the data");
  return false;
}

bool DeviceFlush(pappl_device_t* device, int64_t handed, std::string* error) {
  errno = 0;
  papplDeviceFlush(device);
  const int saved = errno;
  pappl_devmetrics_t metrics{};
  papplDeviceGetMetrics(device, &metrics);
  if (static_cast<int64_t>(metrics.write_bytes) >= handed) return true;
  *error = std::string("writing to the printer failed: ") +
           (saved ? strerror(saved) : "the device took only part of the stream");
  return false;
}

// The bytes of all jobs' streams in the spool now.
std::atomic<int64_t> spooledBytes{0};

// A job's stream, kept in the spool directory until the whole job has
// rendered: a picture, PDF or raster that turns out broken halfway must not
// leave half a page in the printer. It is bounded per job and, with the
// other jobs', in all. The file goes when the job ends, whatever way it
// ends.
class SpoolSink final : public render::StreamSink {
 public:
  explicit SpoolSink(pappl_job_t* job) {
    fd_ = papplJobOpenFile(job, path_, sizeof path_, nullptr, "inkband-stream", "w");
    if (fd_ >= 0) fcntl(fd_, F_SETFD, FD_CLOEXEC);
  }
  ~SpoolSink() override {
    if (fd_ >= 0) close(fd_);
    if (path_[0]) unlink(path_);
    spooledBytes -= written_;
  }
  SpoolSink(const SpoolSink&) = delete;
  SpoolSink& operator=(const SpoolSink&) = delete;
  bool ok() const { return fd_ >= 0; }
  int64_t Size() const { return written_; }
  const char* Path() const { return path_; }
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    const JobLimits& limits = ServerJobLimits();
    const auto bytes = static_cast<int64_t>(length);
    if (limits.maxJobBytes > 0 && written_ + bytes > limits.maxJobBytes) {
      *error = "the printer's stream of the job grows past " + Mib(limits.maxJobBytes) + " " +
               ServerLimitNote("max-job-spool");
      return false;
    }
    const int64_t all = spooledBytes += bytes;
    if (limits.maxSpoolBytes > 0 && all > limits.maxSpoolBytes) {
      spooledBytes -= bytes;
      *error = "the spool holds " + Mib(all - bytes) + " of jobs' streams, and this job's would " +
               "pass the " + Mib(limits.maxSpoolBytes) + " it may hold " +
               ServerLimitNote("max-spool");
      return false;
    }
    // The spool's file system keeps room for the system and other jobs:
    // looked at first and every 4 MiB of the stream.
    if (limits.spoolMinFree > 0 &&
        (written_ == 0 || (written_ >> 22) != ((written_ + bytes) >> 22))) {
      struct statvfs fs;
      if (fstatvfs(fd_, &fs) == 0 &&
          static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) <
              limits.spoolMinFree + bytes) {
        spooledBytes -= bytes;
        *error = "the spool's file system has only " +
                 Mib(static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize)) +
                 " free, and " + Mib(limits.spoolMinFree) +
                 " are kept free (limit spool-min-free; lower it with -o spool-min-free=N)";
        return false;
      }
    }
    written_ += bytes;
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
    std::vector<unsigned char> buffer(65536);
    bool ok = true;
    for (;;) {
      const ssize_t count = read(in, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        *error = std::string("cannot read the spooled stream: ") + strerror(errno);
        ok = false;
        break;
      }
      if (count == 0) break;
      if (!DeviceWrite(device, buffer.data(), static_cast<size_t>(count), error)) {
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
  int64_t written_ = 0;
};

// A file: device's output is still where it was written: a folder removed
// while the job printed (or a file the device wrote) leaves the job's
// output nowhere, which is a failure, not a completed job.
bool OutputStillThere(pappl_job_t* job, std::string* error) {
  const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
  if (!uri || strncmp(uri, "file://", 7) != 0) return true;
  // The path as the file device reads it: decoded, without the query.
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                      host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return true;
  std::string path(resource);
  path = path.substr(0, path.find('?'));
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The output %s disappeared: %s",
              CleanText(path, 200).c_str(), strerror(errno));
  *error = "the printer's output disappeared while the job printed";
  return false;
}

// One module context per job, from the first raster page to the end.
struct RasterJob {
  explicit RasterJob(pappl_job_t* job) : sink(job) {}
  SpoolSink sink;
  std::unique_ptr<render::JobWriter> writer;
  JobSettings settings;
  pappl_raster_type_t rasterTypes = 0;
  PixelFormat format = PixelFormat::kGrey8;
  std::unique_ptr<filter::LineConverter> converter;  // the page's lines into rows
  std::vector<uint8_t> row;                          // a converted row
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
    const std::string twice = "the document: the document: ";
    for (size_t at; (at = message.find(twice)) != std::string::npos;)
      message.replace(at, twice.size(), "the document: ");
  }
  message = CleanText(message);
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
  // A paper the printer does not list, printed on the nearest it does
  // (see CheckJobMedia), is said the same way.
  if (ipp_attribute_t* asked = papplJobGetAttribute(job, kMediaAskedAttr)) {
    const char* name = ippGetString(asked, 0, nullptr);
    const std::string note = "media " + CleanText(name ? name : "", 64) +
                             " is not listed: printed on the nearest listed size, " +
                             CleanText(options->media.size_name, 64);
    settings->warning = settings->warning.empty() ? note : settings->warning + "; " + note;
  }
  // A nearest mode instead of the one asked for is said where the client
  // sees it, and stays there when the job completes.
  if (!settings->warning.empty()) {
    settings->warning = CleanText(settings->warning);
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", settings->warning.c_str());
    papplJobSetMessage(job, "%s", settings->warning.c_str());
  }
  // The printer's output profile for the mode's media, when it keeps one
  // that fits: said with the job's other notes, where the client sees it.
  const std::string profileNote = UsePrinterProfile(job, JobRenderingIntent(job, *options), settings);
  if (!profileNote.empty()) {
    settings->warning = CleanText(settings->warning.empty() ? profileNote : settings->warning + "; " + profileNote);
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

}  // namespace

void NoteClientRasterHeader(const cups_page_header2_t& header) {
  clientHeader.header = header;
  clientHeader.valid = true;
}

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/) {
  auto state = std::make_unique<RasterJob>(job);
  if (!state->sink.ok()) return Refuse(job, "cannot spool the printer's stream");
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
  if (!(h.cupsColorSpace == CUPS_CSPACE_SW && (state->rasterTypes & PAPPL_PWG_RASTER_TYPE_SGRAY_8)) &&
      !(h.cupsColorSpace == CUPS_CSPACE_SRGB && (state->rasterTypes & PAPPL_PWG_RASTER_TYPE_SRGB_8))) {
    return RefusePage(
        job, state,
        where + "a raster in " + ColourSpaceName(h.cupsColorSpace) +
            " is not one this printer advertises (" +
            ((state->rasterTypes & PAPPL_PWG_RASTER_TYPE_SRGB_8) ? "sgray_8, srgb_8" : "sgray_8") +
            ")");
  }
  // The rest of the header as the filter reads it: depth, resolution, size
  // and line length, with the filter's messages. A page's length is bounded
  // by the limits below, not by the filter's page length.
  filter::RasterFormat format;
  std::string error;
  if (!filter::ReadFormat(h, &format, &error, INT_MAX)) return RefusePage(job, state, where + error);
  const int maxWidth = render::MaxLineWidth(state->settings.render.mode);
  if (h.cupsWidth > static_cast<unsigned>(maxWidth))
    return RefusePage(job, state,
                      where + "a page of " + std::to_string(h.cupsWidth) + " x " +
                          std::to_string(h.cupsHeight) + " pixels does not fit (at most " +
                          std::to_string(maxWidth) + " pixels wide in this mode)");
  // A client's raster is bounded like a document: pixels per page and
  // pages (its stream is bounded by the spool).
  const render::InputLimits& limits = ServerJobLimits().input;
  if (limits.maxPixels > 0 && int64_t{h.cupsWidth} * h.cupsHeight > limits.maxPixels)
    return RefusePage(job, state,
                      where + "a page of " + render::Grouped(h.cupsWidth) + " x " +
                          render::Grouped(h.cupsHeight) + " pixels, more than the " +
                          render::Grouped(limits.maxPixels) + " pixels a page may have " +
                          ServerLimitNote("max-pixels"));
  if (limits.maxPages > 0 && page > static_cast<unsigned>(limits.maxPages))
    return RefusePage(job, state,
                      "more than the " + render::Grouped(limits.maxPages) +
                          " pages a document may have " + ServerLimitNote("max-pages"));
  auto converter = std::make_unique<filter::LineConverter>(format);
  if (!converter->Ready(&error)) return RefusePage(job, state, where + error);
  if (!state->writer->BeginPage(format.width, format.height, &error))
    return RefusePage(job, state, where + error);
  state->format = format.format;
  state->converter = std::move(converter);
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
  // After a failure PAPPL goes on handing out the page's lines: the first
  // reason stays the job's.
  if (state->failed) return false;
  if (y != state->nextRow || y >= state->height)
    return RefusePage(job, state, "raster line " + std::to_string(y) + " out of order");
  std::string error;
  if (!state->writer->PutRow(state->converter->Row(line, &state->row), state->format, &error))
    return RefusePage(job, state, error);
  ++state->nextRow;
  return true;
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                   unsigned page) {
  RasterJob* state = JobOf(job);
  if (!state) return false;
  if (state->failed) return false;
  // A page whose document ended before its last line is not printed with
  // blank lines below: the job stops, and nothing of it was sent.
  if (state->nextRow < state->height)
    return RefusePage(job, state,
                      "page " + std::to_string(page) + ": the raster ends after line " +
                          std::to_string(state->nextRow) + " of its " +
                          std::to_string(state->height));
  std::string error;
  if (!state->writer->EndPage(&error)) return RefusePage(job, state, error);
  state->pageOpen = false;
  return true;
}

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
  std::unique_ptr<RasterJob> state(JobOf(job));
  papplJobSetData(job, nullptr);
  // A stream cut short stays unfinished and in the spool: the job ends
  // aborted or canceled, and the printer got none of it.
  if (!state || state->failed) return false;
  if (state->pageOpen)
    return papplJobIsCanceled(job) ? false
                                   : Refuse(job, "the raster ends in the middle of page " +
                                                     std::to_string(state->writer->Stats().pages + 1));
  std::string error;
  if (!state->writer->Finish(&error)) return Refuse(job, error);
  if (papplJobIsCanceled(job)) return false;
  if (!state->sink.SendTo(device, &error) || !DeviceFlush(device, state->sink.Size(), &error) ||
      !OutputStillThere(job, &error))
    return Refuse(job, error);
  RecordJob(job, {state->sink.Path(), &state->settings.render.mode, static_cast<int>(state->width),
                  state->height, 1});
  return true;
}

namespace {

unsigned FormatOfJob(const char* mime) {
  const std::string type = mime ? mime : "";
  if (type == "application/pdf") return render::kFormatPdf;
  if (type == "image/jpeg") return render::kFormatJpeg;
  if (type == "image/png") return render::kFormatPng;
  return 0;
}

}  // namespace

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
  const JobLimits& limits = ServerJobLimits();

  // The document must be what the job says it is: the format the printer
  // advertises and PAPPL chose this filter for, and no other decoder.
  render::InputLimits input = limits.input;
  const char* format = papplJobGetFormat(job);
  input.formats = FormatOfJob(format);
  if (input.formats == 0)
    return Refuse(job, "document-format " + CleanText(format ? format : "", 64) +
                           " is not printed here");
  input.canceled = [job] { return papplJobIsCanceled(job); };

  std::string error;
  render::PageRequest request;
  const pappl_media_col_t& media = options->media;
  request.paper.name = "Custom";
  request.paper.pwgName = CleanText(media.size_name, 64);
  if (!MediaToRequest(media.size_width, media.size_length, media.top_margin, media.right_margin,
                      media.bottom_margin, media.left_margin, &request, &error))
    return Refuse(job, error);
  request.orientation = OrientationOf(RequestedOrientation(job, options->orientation_requested));
  request.maxLineWidth = render::MaxLineWidth(settings.render.mode);

  // page-ranges (one range): only those pages are read (a PDF's others
  // are never rendered).
  int firstPage = 1;
  if (ipp_attribute_t* ranges = papplJobGetAttribute(job, "page-ranges")) {
    int upper = 0;
    const int lower = ippGetRange(ranges, 0, &upper);
    if (lower < 1 || upper < lower) return Refuse(job, "page-ranges must run from page 1 up");
    input.firstPage = firstPage = lower;
    input.lastPage = upper;
  }
  const int copies = options->copies;
  if (copies < 1 || copies > 999) return Refuse(job, "copies must be 1 to 999");

  SpoolSink sink(job);
  if (!sink.ok()) return Refuse(job, "cannot spool the printer's stream");
  std::unique_ptr<render::JobWriter> writer = render::OpenJob(settings.render, &sink, &error);
  if (!writer) return Refuse(job, "cannot start the job: " + error);

  // One copy is rendered and spooled; the printer gets the stream once per
  // copy, so that copies cost neither rendering nor spool.
  const char* filename = papplJobGetFilename(job);
  // A PDF is laid out before Ghostscript renders it, each page straight
  // into its place on the paper (placed 1:1, never resampled); its
  // processes are the job's threads. With print-scaling auto its pages
  // print at their own size when every page fits the printable area, else
  // fitted; pictures are laid out page by page (auto fits one without a
  // resolution), as `inkband encode` places them by default.
  const IppScaling scaling = ScalingOf(options->print_scaling);
  render::DocumentOptions placing = DocumentPlacement(request, scaling, settings.render.threads);
  placing.intent = JobRenderingIntent(job, *options);
  std::unique_ptr<render::Document> document =
      render::OpenDocument(filename ? filename : "", input, placing, &error);
  if (!document) return Refuse(job, "cannot read the document: " + error);
  int printed = 0;
  bool cutSaid = false;
  for (;;) {
    if (papplJobIsCanceled(job)) return false;
    const int page = firstPage + printed;
    std::unique_ptr<render::ImageSource> source = document->NextPage(&error);
    if (!source) {
      if (papplJobIsCanceled(job)) return false;
      if (!error.empty()) return Refuse(job, "page " + std::to_string(page) + ": " + error);
      break;
    }
    if (limits.maxImpressions > 0 && int64_t{printed + 1} * copies > limits.maxImpressions)
      return Refuse(job, std::to_string(copies) + " copies of " + std::to_string(printed + 1) +
                             " pages or more make more than the " +
                             render::Grouped(limits.maxImpressions) +
                             " impressions a job may have " + ServerLimitNote("max-impressions"));
    render::PageLayout layout;
    const render::PageLayout* placed = source->Placed();
    if (placed) layout = *placed;
    if ((!placed && !LayoutDocumentPage(request, scaling, source->Width(), source->Height(),
                                        source->DpiX(), source->DpiY(), &layout, &error)) ||
        !render::RenderPage(writer.get(), source.get(), layout, &error)) {
      if (papplJobIsCanceled(job)) return false;
      return Refuse(job, "page " + std::to_string(page) + ": " + error);
    }
    // A page cut at the mode's widest line or a picture cropped at its
    // own size: in the log for each page, and for the first where the
    // client sees it, after the mode's warning if there is one.
    if (layout.cut) {
      papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", layout.cutNote.c_str());
      if (!cutSaid) {
        cutSaid = true;
        const std::string note = "page " + std::to_string(page) + ": " + layout.cutNote;
        const std::string message = settings.warning.empty() ? note : settings.warning + "; " + note;
        papplJobSetMessage(job, "%s", CleanText(message).c_str());
      }
    }
    ++printed;
    papplJobSetImpressionsCompleted(job, 1);
  }
  if (printed == 0)
    return Refuse(job, firstPage > 1 ? "page-ranges selects none of the document's pages"
                                     : "the document has no pages");
  if (!writer->Finish(&error)) return Refuse(job, error);
  if (limits.maxJobBytes > 0 && copies > 1 && sink.Size() * copies > limits.maxJobBytes)
    return Refuse(job, std::to_string(copies) + " copies of a stream of " + Mib(sink.Size()) +
                           " make " + Mib(sink.Size() * copies) + ", more than the " +
                           Mib(limits.maxJobBytes) + " a job may send " +
                           ServerLimitNote("max-job-spool"));
  for (int copy = 0; copy < copies; ++copy) {
    if (papplJobIsCanceled(job)) return false;
    if (!sink.SendTo(device, &error)) return Refuse(job, error);
    if (copy > 0) papplJobSetImpressionsCompleted(job, printed);
  }
  if (!DeviceFlush(device, sink.Size() * copies, &error) || !OutputStillThere(job, &error))
    return Refuse(job, error);
  papplJobSetImpressions(job, printed * copies);
  RecordJob(job, {sink.Path(), &settings.render.mode, 0, 0, copies, media.size_width, media.size_length});
  return true;
}

namespace {

// A raw stream is the printer's own: it must be whole before any of it
// goes. The reader checks it command by command from the spooled document
// in bounded memory (one command and one band), then it is sent as it came.
bool CheckRawStream(const char* filename, std::string* error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename, "rbe"), &std::fclose);
  if (!file) {
    *error = std::string("cannot open the job's document: ") + strerror(errno);
    return false;
  }
  inkband_reader::EventScanner scanner(file.get());
  inkband_reader::BandReplay replay;
  inkband_reader::Event event;
  inkband_reader::ReplayStep step;
  while (scanner.Next(&event)) {
    if (!replay.Take(std::move(event), &step)) {
      *error = std::string("the stream is malformed at byte ") +
               render::Grouped(static_cast<long long>(replay.error().offset)) + ": " +
               inkband_reader::ErrorName(replay.error().reason);
      return false;
    }
  }
  if (scanner.readFailed()) {
    *error = std::string("reading the job's document failed: ") + strerror(errno);
    return false;
  }
  if (scanner.error().reason != inkband_reader::ErrorReason::kNone) {
    const bool cut = scanner.error().reason == inkband_reader::ErrorReason::kTruncatedCommand;
    *error = std::string(cut ? "the stream is cut short at byte " : "the stream is malformed at byte ") +
             render::Grouped(static_cast<long long>(scanner.error().offset)) + ": " +
             inkband_reader::ErrorName(scanner.error().reason);
    return false;
  }
  if (!replay.Finish(scanner.offset())) {
    *error = std::string("the stream is cut short at byte ") +
             render::Grouped(static_cast<long long>(replay.error().offset)) + ": " +
             inkband_reader::ErrorName(replay.error().reason);
    return false;
  }
  return true;
}

}  // namespace

bool PrintRawStream(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  const char* filename = papplJobGetFilename(job);
  const int fd = filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return Refuse(job, std::string("cannot open the job's document: ") + strerror(errno));
  // Only a stream is passed on: it must start with the setup command, and
  // be whole and well-formed to its end.
  unsigned char head[16];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  std::string error;
  if (got <= 0) {
    close(fd);
    return Refuse(job, got == 0 ? "the document is empty" : "reading the job's document failed");
  }
  if (!StartsAsStream(head, static_cast<size_t>(got))) {
    close(fd);
    return Refuse(job, "the document is not an inkband stream (it does not start with the setup command)");
  }
  struct stat st;
  const int64_t maxBytes = ServerJobLimits().maxJobBytes;
  if (fstat(fd, &st) == 0 && maxBytes > 0 && st.st_size > maxBytes) {
    close(fd);
    return Refuse(job, "the stream of " + Mib(st.st_size) + " is more than the " + Mib(maxBytes) +
                           " a job may send " + ServerLimitNote("max-job-spool"));
  }
  if (!CheckRawStream(filename, &error)) {
    close(fd);
    return Refuse(job, error);
  }
  std::vector<unsigned char> buffer(65536);
  bool ok = true;
  int64_t sent = 0;
  for (;;) {
    if (papplJobIsCanceled(job)) {
      close(fd);
      return false;
    }
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      error = std::string("reading the job's document failed: ") + strerror(errno);
      ok = false;
      break;
    }
    if (count == 0) break;
    if (!DeviceWrite(device, buffer.data(), static_cast<size_t>(count), &error)) {
      ok = false;
      break;
    }
    sent += count;
  }
  close(fd);
  if (!ok || !DeviceFlush(device, sent, &error) || !OutputStillThere(job, &error))
    return Refuse(job, error);
  RecordJob(job, {filename, nullptr, 0, 0, 1, options ? options->media.size_width : 0,
                  options ? options->media.size_length : 0});
  return true;
}

}  // namespace inkband::app
