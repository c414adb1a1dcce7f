// The attributes IPP Everywhere clients and the conformance suites need
// beyond the print settings, the printer's answer to Identify-Printer, its
// inks as supplies, and the mends of PAPPL 1.3.1's own responses.
#include "conformance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "supplies.h"

namespace inkband::app {
namespace {

// The inks a printer kind holds: the colour inks where it prints colour,
// black where one of its ink sets uses it (every set but the colour-only
// one).
constexpr int kInkSetColourOnly = 1;

struct Ink {
  pappl_supply_color_t colour;
  const char* name;
};

std::vector<Ink> InksOf(const PrinterKind& kind) {
  std::vector<Ink> inks;
  if (kind.colour) {
    inks.push_back({PAPPL_SUPPLY_COLOR_CYAN, "Cyan"});
    inks.push_back({PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta"});
    inks.push_back({PAPPL_SUPPLY_COLOR_YELLOW, "Yellow"});
  }
  if (std::any_of(kind.inkSets.begin(), kind.inkSets.end(),
                  [](int set) { return set != kInkSetColourOnly; }))
    inks.push_back({PAPPL_SUPPLY_COLOR_BLACK, "Black"});
  return inks;
}

constexpr const char* kIntentAttr = "print-rendering-intent";

// PAPPL asks the driver for the printer's status before it answers
// Get-Printer-Attributes and shows the printer's pages; the supplies are
// set there because the printer does not exist yet when the driver is
// described (their levels are supplies.cpp's estimates).
bool UpdateStatus(pappl_printer_t* printer) {
  const char* driver = papplPrinterGetDriverName(printer);
  const PrinterKind* kind = FindPrinterKind(driver ? driver : "");
  if (!kind) return true;
  std::vector<SupplyInk> inks;
  for (const Ink& ink : InksOf(*kind)) inks.push_back({ink.colour, ink.name});
  UpdateSupplies(printer, inks);
  return true;
}

void AddKeyword(ipp_t* attrs, const char* name, const char* value) {
  ippDeleteAttribute(attrs, ippFindAttribute(attrs, name, IPP_TAG_ZERO));
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, nullptr, value);
}

void AddKeywords(ipp_t* attrs, const char* name, std::initializer_list<const char*> values) {
  ippDeleteAttribute(attrs, ippFindAttribute(attrs, name, IPP_TAG_ZERO));
  std::vector<const char*> list(values);
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(list.size()),
                nullptr, list.data());
}

// ---------------------------------------------------------------------------
// Identify-Printer
// ---------------------------------------------------------------------------

struct IdentifyRequest {
  time_t when = 0;
  std::string message;
  int count = 0;
};

std::mutex identifyLock;
std::map<std::string, IdentifyRequest>& IdentifyRequests() {
  static std::map<std::string, IdentifyRequest> requests;
  return requests;
}

// The printer's identify page: when it was last asked to identify itself
// and with what message. The page outlives a deleted printer (PAPPL
// removes no resource), so it finds its printer by name each time.
bool IdentifyPage(pappl_client_t* client, void* data) {
  const std::string& name = *static_cast<const std::string*>(data);
  pappl_printer_t* printer = papplSystemFindPrinter(papplClientGetSystem(client),
                                                    ("/ipp/print/" + name).c_str(), 0, nullptr);
  if (!printer)
    return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  if (papplClientGetMethod(client) != HTTP_STATE_GET)
    return papplClientRespond(client, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr, nullptr, 0, 0);
  IdentifyRequest request;
  {
    std::lock_guard<std::mutex> lock(identifyLock);
    request = IdentifyRequests()[name];
  }
  // The header sends the response's HTTP header itself.
  papplClientHTMLPrinterHeader(client, printer, "Identify Printer", 0, nullptr, nullptr);
  papplClientHTMLPuts(client,
                      "<div class=\"row\"><div class=\"col-12\">\n"
                      "<p>This printer has no display, light or speaker: a request to identify it "
                      "is shown here and written to the log.</p>\n");
  if (request.count == 0) {
    papplClientHTMLPuts(client, "<p id=\"identify\">No request to identify the printer yet.</p>\n");
  } else {
    char when[64];
    struct tm local;
    localtime_r(&request.when, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    papplClientHTMLPrintf(client,
                          "<p id=\"identify\">Identify request %d at %s: <q>%s</q></p>\n",
                          request.count, when,
                          request.message.empty() ? "(no message)" : request.message.c_str());
  }
  papplClientHTMLPuts(client, "</div></div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

// A keyword that lives as long as the program. PAPPL adds many attributes
// with constant strings (libcups' IPP_TAG_CUPS_CONST), whose values
// libcups does not copy when they are set: a value set on them must never
// be freed.
const char* Lasting(const std::string& keyword) {
  static std::mutex lock;
  static std::set<std::string> keywords;
  std::lock_guard<std::mutex> hold(lock);
  return keywords.insert(keyword).first->c_str();
}

// An attribute's values replaced in place, where it stands in its group.
// libcups 2.4 refuses to delete values that end the list
// (ippDeleteValues wants element + count below the count), so the new
// values go at the end and the old ones are deleted from the front.
void SetKeywords(ipp_t* message, ipp_attribute_t** attr, const std::vector<std::string>& values) {
  const int have = ippGetCount(*attr);
  const int want = static_cast<int>(values.size());
  const int first = std::max(have - want, 0);
  for (int i = 0; i < want; ++i)
    ippSetString(message, attr, first + i, Lasting(values[static_cast<size_t>(i)]));
  if (first > 0) ippDeleteValues(message, attr, 0, first);
}

}  // namespace

std::string CleanClientText(std::string_view text, size_t limit) {
  std::string clean;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) continue;
    clean.push_back(static_cast<char>(c));
  }
  if (clean.size() > limit) {
    size_t end = limit;
    // Back to the start of a UTF-8 sequence, so no character is cut.
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xc0) == 0x80) --end;
    clean.resize(end);
  }
  return clean;
}

void IdentifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t actions,
                     const char* message) {
  // identify-message is text(127) and comes from any client.
  const std::string text = CleanClientText(message ? message : "", 127);
  const std::string name = papplPrinterGetName(printer);
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(identifyLock);
    IdentifyRequest& request = IdentifyRequests()[name];
    first = request.count == 0;
    request.when = time(nullptr);
    request.message = text;
    ++request.count;
  }
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer (%s): \"%s\"",
                  (actions & PAPPL_IDENTIFY_ACTIONS_DISPLAY) ? "display" : "display, the only action",
                  text.c_str());
  // The page and its link on the printer's home page, made when first
  // needed (the printer exists only once it is created). The page's name
  // stays as long as the server.
  if (first) {
    char path[256];
    papplPrinterGetPath(printer, "identify", path, sizeof path);
    static std::vector<std::unique_ptr<std::string>> pageNames;
    std::string* pageName;
    {
      std::lock_guard<std::mutex> lock(identifyLock);
      pageNames.push_back(std::make_unique<std::string>(name));
      pageName = pageNames.back().get();
    }
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", IdentifyPage,
                                   pageName);
    papplPrinterAddLink(printer, "Identify Requests", path, PAPPL_LOPTIONS_STATUS);
  }
}

void DescribeConformance(const PrinterKind& kind, pappl_pr_driver_data_t* data, ipp_t* attrs) {
  // A real orientation as the default (clients and the suites require
  // one); see RequestedOrientation for a job that does not ask.
  data->orient_default = IPP_ORIENT_PORTRAIT;

  data->identify_cb = IdentifyPrinter;
  data->identify_default = data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->testpage_cb = WriteTestPage;
  data->status_cb = UpdateStatus;
  data->has_supplies = !InksOf(kind).empty();

  // One-sided: a back side is never printed, so it is "normal".
  AddKeyword(attrs, "pwg-raster-document-sheet-back", "normal");
  // Page overrides: the selectors are accepted; no attribute is listed as
  // one a page may override, so every page prints with the job's values.
  AddKeywords(attrs, "overrides-supported", {"document-number", "pages"});
  // Validate-Job answers without preferred attributes.
  ippDeleteAttribute(attrs,
                     ippFindAttribute(attrs, "preferred-attributes-supported", IPP_TAG_ZERO));
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  // The rendering intent of the colour transform of what has a profile
  // of its own; a vendor attribute to PAPPL, which knows no intent, so
  // that a job's value reaches the job and the default its web page.
  AddKeyword(attrs, "print-rendering-intent-default", render::kRenderingIntentKeywords[0].keyword);
  std::vector<const char*> intents;
  for (const render::RenderingIntentKeyword& intent : render::kRenderingIntentKeywords) intents.push_back(intent.keyword);
  ippDeleteAttribute(attrs,
                     ippFindAttribute(attrs, "print-rendering-intent-supported", IPP_TAG_ZERO));
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                static_cast<int>(intents.size()), nullptr, intents.data());
  if (data->num_vendor < PAPPL_MAX_VENDOR) data->vendor[data->num_vendor++] = kIntentAttr;
}

render::RenderingIntent JobRenderingIntent(pappl_job_t* job, const pappl_pr_options_t& options) {
  render::RenderingIntent result = render::RenderingIntent::kAuto;
  std::string keyword;
  if (const char* value = cupsGetOption(kIntentAttr, options.num_vendor, options.vendor)) {
    keyword = value;
  } else {
    ipp_t* driverAttrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
    if (ipp_attribute_t* attr =
            ippFindAttribute(driverAttrs, "print-rendering-intent-default", IPP_TAG_KEYWORD))
      keyword = ippGetString(attr, 0, nullptr);
    ippDelete(driverAttrs);
  }
  for (const render::RenderingIntentKeyword& intent : render::kRenderingIntentKeywords)
    if (keyword == intent.keyword) result = intent.intent;
  return result;
}

void SetUpConformance(pappl_system_t* system) {
  papplSystemAddMIMEFilter(system, kSamplePageFormat, kStreamFormat, SamplePageFilter, nullptr);
}

ipp_orient_t RequestedOrientation(pappl_job_t* job, ipp_orient_t fromOptions) {
  if (papplJobGetAttribute(job, "orientation-requested"))
    return fromOptions;
  return fromOptions == IPP_ORIENT_PORTRAIT ? IPP_ORIENT_NONE : fromOptions;
}

time_t ServerStartTime() {
  static const time_t started = time(nullptr);
  return started;
}

void MendResponse(ipp_t* message) {
  if (!message) return;
  // What the faults below need, in one pass over the groups. A group ends
  // at a separator or where the group tag changes.
  std::vector<ipp_attribute_t*> dropped;
  struct PrinterGroup {
    ipp_attribute_t* uris = nullptr;
    ipp_attribute_t* security = nullptr;
    ipp_attribute_t* authentication = nullptr;
  };
  std::vector<PrinterGroup> printerGroups;
  struct JobGroup {
    ipp_attribute_t* last = nullptr;
    int state = 0;
    bool reasons = false;
  };
  std::vector<JobGroup> jobGroups;
  std::set<std::string> seen;
  ipp_tag_t group = IPP_TAG_ZERO;
  for (ipp_attribute_t* attr = ippFirstAttribute(message); attr;
       attr = ippNextAttribute(message)) {
    const char* name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != group) {
      seen.clear();
      group = ippGetGroupTag(attr);
      if (group == IPP_TAG_PRINTER) printerGroups.emplace_back();
      if (group == IPP_TAG_JOB) jobGroups.emplace_back();
      if (!name) continue;
    }
    // PAPPL 1.3.1 adds some attributes twice to one group (with no
    // requested-attributes, printer-strings-languages-supported comes
    // twice in the printer group): every attribute after the first of its
    // name in a group goes.
    if (!seen.insert(name).second) {
      dropped.push_back(attr);
      continue;
    }
    // PAPPL 1.3.1 tells every client that every printer is Mopria
    // certified (mopria-certified 1.3); this one has not been.
    if (group == IPP_TAG_PRINTER && std::strcmp(name, "mopria-certified") == 0) {
      dropped.push_back(attr);
      continue;
    }
    if (group == IPP_TAG_PRINTER) {
      PrinterGroup& printer = printerGroups.back();
      if (std::strcmp(name, "printer-uri-supported") == 0) printer.uris = attr;
      if (std::strcmp(name, "uri-security-supported") == 0) printer.security = attr;
      if (std::strcmp(name, "uri-authentication-supported") == 0) printer.authentication = attr;
    } else if (group == IPP_TAG_JOB) {
      JobGroup& job = jobGroups.back();
      job.last = attr;
      if (std::strcmp(name, "job-state") == 0) job.state = ippGetInteger(attr, 0);
      if (std::strcmp(name, "job-state-reasons") == 0) job.reasons = true;
    }
  }
  for (ipp_attribute_t* attr : dropped) ippDeleteAttribute(message, attr);

  // PAPPL 1.3.1 gives system-state-change-time (and -date-time) as the
  // latest change of a printer's state, 0 while there is no printer: the
  // `status` sub-command then says "idle since 01 Jan 1970". The system
  // has been in its state since the server started.
  if (ServerStartTime() > 0) {
    for (ipp_attribute_t* attr =
             ippFindAttribute(message, "system-state-change-time", IPP_TAG_INTEGER);
         attr; attr = ippFindNextAttribute(message, "system-state-change-time", IPP_TAG_INTEGER))
      if (ippGetInteger(attr, 0) <= 0)
        ippSetInteger(message, &attr, 0, static_cast<int>(ServerStartTime()));
    for (ipp_attribute_t* attr =
             ippFindAttribute(message, "system-state-change-date-time", IPP_TAG_DATE);
         attr; attr = ippFindNextAttribute(message, "system-state-change-date-time", IPP_TAG_DATE))
      if (ippDateToTime(ippGetDate(attr, 0)) <= 0)
        ippSetDate(message, &attr, 0, ippTimeToDate(ServerStartTime()));
  }

  // PAPPL 1.3.1 lists "none" and "tls" in uri-security-supported whatever
  // printer-uri-supported holds (a client on localhost gets the ipp URI
  // alone) and one uri-authentication-supported value: the three lists
  // must pair up value by value. Each URI gets the security its scheme
  // has (ipps: tls, ipp: none) and the authentication PAPPL gave it, or
  // the last one it gave.
  for (PrinterGroup& printer : printerGroups) {
    if (!printer.uris || !printer.security || !printer.authentication) continue;
    const int count = ippGetCount(printer.uris);
    if (count < 1) continue;
    std::vector<std::string> security, authentication, given;
    for (int i = 0; i < ippGetCount(printer.authentication); ++i)
      given.push_back(ippGetString(printer.authentication, i, nullptr));
    if (given.empty()) given.push_back("none");
    for (int i = 0; i < count; ++i) {
      const char* uri = ippGetString(printer.uris, i, nullptr);
      security.push_back(uri && std::strncmp(uri, "ipps:", 5) == 0 ? "tls" : "none");
      authentication.push_back(given[std::min<size_t>(static_cast<size_t>(i), given.size() - 1)]);
    }
    SetKeywords(message, &printer.security, security);
    SetKeywords(message, &printer.authentication, authentication);
  }

  // PAPPL 1.3.1 holds a job (job-hold-until) without setting its state
  // reason, and with no reason leaves job-state-reasons out of every
  // answer about the job: a held job gets the reason of its hold. libcups
  // only appends attributes, so to put the reasons in their job's group
  // the message is copied after itself in order, with the reasons added,
  // and the originals deleted.
  std::set<ipp_attribute_t*> missing;
  for (const JobGroup& job : jobGroups)
    if (job.last && job.state == IPP_JSTATE_HELD && !job.reasons) missing.insert(job.last);
  if (missing.empty()) return;
  std::vector<ipp_attribute_t*> originals;
  for (ipp_attribute_t* attr = ippFirstAttribute(message); attr; attr = ippNextAttribute(message))
    originals.push_back(attr);
  for (ipp_attribute_t* attr : originals) {
    ippCopyAttribute(message, attr, 0);
    if (missing.count(attr))
      ippAddString(message, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
                   "job-hold-until-specified");
  }
  for (ipp_attribute_t* attr : originals) ippDeleteAttribute(message, attr);
}

std::vector<char*> MainloopArguments(int argc, char* argv[]) {
  static std::vector<std::unique_ptr<std::string>> kept;  // the new -o values
  static char option[] = "-o";
  std::vector<char*> args;
  const bool submit = argc >= 2 && std::strcmp(argv[1], "submit") == 0;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (submit && options && i >= 2) {
      if (std::strcmp(arg, "--") == 0) {
        options = false;
      } else if (std::strncmp(arg, "-n", 2) == 0 && (arg[2] || i + 1 < argc)) {
        const char* copies = arg[2] ? arg + 2 : argv[++i];
        kept.push_back(std::make_unique<std::string>(std::string("copies=") + copies));
        args.push_back(option);
        args.push_back(kept.back()->data());
        continue;
      }
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);  // argv's own end; not counted
  return args;
}

namespace {

// The papers as PWG's media names say: ISO B-series and North American
// sizes by their series, the ISO A-series by their name.
const std::map<std::string, std::string, std::less<>>& PaperLabels() {
  static const std::map<std::string, std::string, std::less<>> labels = [] {
    std::map<std::string, std::string, std::less<>> table;
    for (const render::PaperSize& paper : render::StandardPapers()) {
      std::string label = paper.name;
      if (paper.pwgName.rfind("iso_b", 0) == 0) label = "ISO " + paper.name;
      if (paper.pwgName.rfind("na_", 0) == 0) label = "US " + paper.name;
      table["media." + paper.pwgName] = label;
    }
    return table;
  }();
  return labels;
}

}  // namespace

const char* PaperLabel(std::string_view key) {
  const auto& labels = PaperLabels();
  const auto found = labels.find(key);
  return found == labels.end() ? nullptr : found->second.c_str();
}

std::string ConformanceWebStrings() {
  std::string text =
      "\"print-rendering-intent\" = \"Rendering intent\";\n"
      "\"print-rendering-intent.auto\" = \"Automatic\";\n"
      "\"print-rendering-intent.perceptual\" = \"Perceptual\";\n"
      "\"print-rendering-intent.relative\" = \"Relative colorimetric\";\n"
      "\"print-rendering-intent.saturation\" = \"Saturation\";\n"
      "\"print-rendering-intent.absolute\" = \"Absolute colorimetric\";\n";
  for (const auto& [key, label] : PaperLabels()) text += "\"" + key + "\" = \"" + label + "\";\n";
  return text;
}

}  // namespace inkband::app
