// The test page: the tool's embedded sample page (an A4 page at 600 dpi
// drawn in code), printed as a job of its own in the printer's print
// settings. The web interface's "Print Test Page" button and the
// `testpage` sub-command both submit a small document of the sample
// page's type; its filter draws the page row by row into the module, as
// `inkband encode` does without an input.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "conformance.h"
#include "sample_page.h"
#include "temp_file.h"

namespace inkband::app {
namespace {

using tool::kSampleHeight;
using tool::kSampleWidth;

// Every piece of the stream goes to the device as the module lists it.
class DeviceSink final : public render::StreamSink {
 public:
  explicit DeviceSink(pappl_device_t* device) : device_(device) {}
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (length > 0 && papplDeviceWrite(device_, data, length) < 0) {
      *error = "writing to the printer failed";
      return false;
    }
    return true;
  }

 private:
  pappl_device_t* device_;
};

bool Fail(pappl_job_t* job, const std::string& message) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

}  // namespace

const char* DetectSamplePage(const unsigned char* header, size_t size) {
  if (size >= kSamplePageMarker.size() &&
      std::memcmp(header, kSamplePageMarker.data(), kSamplePageMarker.size()) == 0)
    return kSamplePageFormat;
  return nullptr;
}

const char* WriteTestPage(pappl_printer_t* printer, char* buffer, size_t size) {
  const int fd = papplPrinterOpenFile(printer, buffer, size, nullptr, "testpage",
                                      "inkband-sample-page", "w");
  if (fd < 0) {
    papplLog(papplPrinterGetSystem(printer), PAPPL_LOGLEVEL_ERROR,
             "[Printer %s] Cannot write the test page: %s", papplPrinterGetName(printer),
             std::strerror(errno));
    return nullptr;
  }
  const bool ok = WriteAll(fd, kSamplePageMarker);
  close(fd);
  if (!ok) {
    unlink(buffer);
    return nullptr;
  }
  return buffer;
}

bool SamplePageFilter(pappl_job_t* job, pappl_device_t* device, void* /*context*/) {
  const char* driver = papplPrinterGetDriverName(papplJobGetPrinter(job));
  const PrinterKind* kind = FindPrinterKind(driver ? driver : "");
  if (!kind) return Fail(job, "the printer's driver is not an inkband driver");
  std::unique_ptr<pappl_pr_options_t, void (*)(pappl_pr_options_t*)> options(
      papplJobCreatePrintOptions(job, 1, kind->colour), papplJobDeletePrintOptions);
  if (!options) return Fail(job, "cannot read the job's options");
  JobSettings settings;
  if (!SettingsOfJob(job, options.get(), &settings)) return false;
  if (render::MaxLineWidth(settings.render.mode) < kSampleWidth)
    return Fail(job, "the sample page is " + render::Grouped(kSampleWidth) +
                         " pixels wide, wider than print mode " +
                         std::to_string(settings.render.mode.entry) + " can print");

  // Straight to the printer: the page is drawn in code and cannot turn out
  // broken halfway, so nothing needs to be spooled first.
  DeviceSink sink(device);
  std::string error;
  std::unique_ptr<render::JobWriter> writer = render::OpenJob(settings.render, &sink, &error);
  if (!writer) return Fail(job, "cannot start the job: " + error);
  const int copies = options->copies > 1 ? options->copies : 1;
  std::vector<uint8_t> row(static_cast<size_t>(kSampleWidth) * 3);
  for (int copy = 0; copy < copies; ++copy) {
    if (papplJobIsCanceled(job)) return false;
    if (!writer->BeginPage(kSampleWidth, kSampleHeight, &error)) return Fail(job, error);
    for (int y = 0; y < kSampleHeight; ++y) {
      tool::SampleRow(y, row.data());
      if (!writer->PutRow(row.data(), render::PixelFormat::kRgb8, &error)) return Fail(job, error);
    }
    if (!writer->EndPage(&error)) return Fail(job, error);
    papplJobSetImpressionsCompleted(job, 1);
  }
  if (!writer->Finish(&error)) return Fail(job, error);
  papplDeviceFlush(device);
  papplJobSetImpressions(job, copies);
  return true;
}

int TestPageCommand(const char* baseName, int numOptions, cups_option_t* options,
                    int /*numFiles*/, char** /*files*/, void* /*data*/) {
  // The test page document goes to the server like any other: through the
  // application's own `submit`, which finds the server (and the printer,
  // -d or the default) as every sub-command does.
  std::string name = temp_file::Folder() + "/inkband-testpage-XXXXXX";
  const int fd = temp_file::Make(&name);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot write the test page document: %s\n", baseName,
                 std::strerror(errno));
    return 1;
  }
  const bool written = WriteAll(fd, kSamplePageMarker);
  close(fd);
  if (!written) {
    unlink(name.c_str());
    std::fprintf(stderr, "%s: cannot write the test page document\n", baseName);
    return 1;
  }

  std::vector<std::string> args = {baseName, "submit", "-t", "Test Page"};
  for (int i = 0; i < numOptions; ++i) {
    const std::string key = options[i].name;
    if (key == "printer-name")
      args.insert(args.end(), {"-d", options[i].value});
    else if (key == "server-uri" || key == "printer-uri")
      args.insert(args.end(), {"-u", options[i].value});
    else if (key == "copies")
      args.insert(args.end(), {"-n", options[i].value});
    else
      args.insert(args.end(), {"-o", key + "=" + options[i].value});
  }
  args.push_back(name);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "%s: cannot run submit: %s\n", baseName, std::strerror(errno));
    _exit(1);
  }
  int status = 1;
  if (child < 0 || waitpid(child, &status, 0) != child) status = 1 << 8;
  unlink(name.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace inkband::app
