// The drivers: one per printer kind. Each is a 600 dpi inkjet taking 8-bit
// sGray or sRGB from PAPPL and the inkband stream as its own format.
#include <cstring>

#include "app.h"
#include "conformance.h"
#include "device_policy.h"
#include "job_options.h"

namespace inkband::app {
namespace {

constexpr int kMarginHundredthsMm = 300;  // the printable area's 3 mm a side

std::vector<pappl_pr_driver_t>& DriverTable() {
  static std::vector<pappl_pr_driver_t> table = [] {
    std::vector<pappl_pr_driver_t> drivers;
    for (const PrinterKind& kind : PrinterKinds())
      drivers.push_back({kind.driverName, kind.description, nullptr, nullptr});
    return drivers;
  }();
  return table;
}

// Strings handed to PAPPL as `const char*` must live as long as the
// printer: the media and media-type names are built once.
const std::vector<std::string>& MediaTypeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (int code : render::MediaCodes()) list.push_back(MediaTypeOf(code));
    return list;
  }();
  return names;
}

void CopyString(char* out, size_t size, const std::string& text) {
  std::strncpy(out, text.c_str(), size - 1);
  out[size - 1] = '\0';
}

void AddKeywords(ipp_t* attrs, const char* name, const std::vector<std::string>& values) {
  std::vector<const char*> pointers;
  for (const std::string& v : values) pointers.push_back(v.c_str());
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(pointers.size()),
                nullptr, pointers.data());
}

// name-default ("auto") and name-supported for one vendor attribute.
void AddVendor(ipp_t* attrs, const char* name, const std::vector<std::string>& values) {
  const std::string def = std::string(name) + "-default";
  const std::string sup = std::string(name) + "-supported";
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, def.c_str(), nullptr, kAutoKeyword);
  std::vector<std::string> all{kAutoKeyword};
  all.insert(all.end(), values.begin(), values.end());
  AddKeywords(attrs, sup.c_str(), all);
}

// What a printer kind offers for colour. 8-bit lines only: PAPPL's own
// dither makes 1 bit, the print modes need 2 to 8 levels, which the render
// library's halftone makes. A colour printer takes grey and colour lines
// and prints grey from its colour inks as well (process-monochrome); grey
// in black ink alone (monochrome) needs the black ink, so it is offered
// wherever one of the kind's ink sets has it.
struct ColourOffer {
  bool colour;  // PrinterKind::colour
  pappl_raster_type_t rasterTypes;
  pappl_color_mode_t modes;
  pappl_color_mode_t defaultMode;
  int colourPagesPerMinute;
};
// clang-format off
constexpr ColourOffer kColourOffers[] = {
  {true,  PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8,
          PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_PROCESS_MONOCHROME,
          PAPPL_COLOR_MODE_AUTO,       5},
  {false, PAPPL_PWG_RASTER_TYPE_SGRAY_8,
          PAPPL_COLOR_MODE_MONOCHROME,
          PAPPL_COLOR_MODE_MONOCHROME, 0},
};
// clang-format on
constexpr int kInkSetColourOnly = 1;

void DescribeColour(const PrinterKind& kind, pappl_pr_driver_data_t* data) {
  for (const ColourOffer& offer : kColourOffers) {
    if (offer.colour != kind.colour) continue;
    data->raster_types = offer.rasterTypes;
    data->color_supported = offer.modes;
    data->color_default = offer.defaultMode;
    data->ppm_color = offer.colourPagesPerMinute;
  }
  for (int set : kind.inkSets)
    if (set != kInkSetColourOnly) data->color_supported |= PAPPL_COLOR_MODE_MONOCHROME;
}

}  // namespace

int DriverCount() { return static_cast<int>(DriverTable().size()); }
pappl_pr_driver_t* Drivers() { return DriverTable().data(); }

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* /*deviceId*/, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* /*context*/) {
  // Every printer's device, however it is added (IPP, the web form, the
  // `add` sub-command); a printer of the state file is kept and disabled
  // after loading instead (see system.cpp).
  if (std::string reason; !LoadingState() && !DeviceUriAllowed(deviceUri, &reason)) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Refused printer device: %s.", reason.c_str());
    return false;
  }
  const PrinterKind* kind = FindPrinterKind(driverName ? driverName : "");
  if (!kind) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName ? driverName : "");
    return false;
  }
  // A job reported whole keeps its output file (see device_policy.h).
  data->printfile_cb = CompletingPrintFile;
  data->rstartjob_cb = RasterStartJob;
  data->rstartpage_cb = RasterStartPage;
  data->rwriteline_cb = RasterWriteLine;
  data->rendpage_cb = RasterEndPage;
  data->rendjob_cb = CompletingEndJob;
  data->format = kStreamFormat;
  CopyString(data->make_and_model, sizeof(data->make_and_model), kind->makeAndModel);
  data->ppm = 8;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->scaling_default = PAPPL_SCALING_AUTO;

  // One resolution: the printer is a 600 x 600 dpi device, and PAPPL maps
  // every print-quality onto it.
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = render::kDpi;
  data->x_default = data->y_default = render::kDpi;

  DescribeColour(*kind, data);
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->duplex = PAPPL_DUPLEX_NONE;

  // Paper: the render library's table, 3 mm margins.
  const auto& papers = render::StandardPapers();
  data->num_media = 0;
  for (const render::PaperSize& paper : papers)
    if (data->num_media < PAPPL_MAX_MEDIA) data->media[data->num_media++] = paper.pwgName.c_str();
  data->left_right = data->bottom_top = kMarginHundredthsMm;
  data->borderless = false;
  data->num_source = 1;
  data->source[0] = "main";

  const auto& types = MediaTypeNames();
  data->num_type = 0;
  for (const std::string& type : types)
    if (data->num_type < PAPPL_MAX_TYPE) data->type[data->num_type++] = type.c_str();

  pappl_media_col_t& ready = data->media_ready[0];
  std::memset(&ready, 0, sizeof(ready));
  const render::PaperSize* a4 = &papers.front();
  for (const render::PaperSize& paper : papers)
    if (paper.name == "A4") a4 = &paper;
  CopyString(ready.size_name, sizeof(ready.size_name), a4->pwgName);
  ready.size_width = a4->widthUm / 10;
  ready.size_length = a4->heightUm / 10;
  ready.bottom_margin = ready.top_margin = kMarginHundredthsMm;
  ready.left_margin = ready.right_margin = kMarginHundredthsMm;
  CopyString(ready.source, sizeof(ready.source), "main");
  CopyString(ready.type, sizeof(ready.type), MediaTypeOf(0));
  data->media_default = ready;

  // Vendor attributes for the settings IPP has no words for, each with
  // the codes the printer takes and the keyword of a code.
  const struct {
    const char* name;
    std::vector<int> codes;
    std::string (*keyword)(int);
  } vendors[] = {{kInkSetAttr, kind->inkSets, InkSetKeyword},
                 {kGradationAttr, GradationCodes(), GradationKeyword},
                 {kMediaCodeAttr, render::MediaCodes(), MediaCodeKeyword}};
  if (!*attrs) *attrs = ippNew();
  data->num_vendor = 0;
  for (const auto& vendor : vendors) {
    std::vector<std::string> keywords;
    for (int code : vendor.codes) keywords.push_back(vendor.keyword(code));
    data->vendor[data->num_vendor++] = vendor.name;
    AddVendor(*attrs, vendor.name, keywords);
  }
  DescribeConformance(*kind, data, *attrs);
  return true;
}

// USB printers announce themselves with their command set.
const char* AutoAddCallback(const char* /*deviceInfo*/, const char* /*deviceUri*/,
                            const char* deviceId, void* /*context*/) {
  if (!deviceId) return nullptr;
  cups_option_t* pairs = nullptr;
  const int count = papplDeviceParseID(deviceId, &pairs);
  const char* command = cupsGetOption("COMMAND SET", count, pairs);
  if (!command) command = cupsGetOption("CMD", count, pairs);
  const char* result = nullptr;
  if (command && std::strstr(command, "INKBAND")) result = PrinterKinds().front().driverName;
  cupsFreeOptions(count, pairs);
  return result;
}

}  // namespace inkband::app
