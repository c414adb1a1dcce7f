// The device policy and the output device of `file:` printers.
//
// The output device replaces PAPPL's own file device for `file:` URIs (the
// device guard opens them under kOutputScheme): PAPPL's names each output
// after the job, so jobs of one name overwrite each other, follows whatever
// exists at the path and leaves a file behind when a job fails. This one
// writes each job to ".job-ID.part", created exclusively in the folder
// opened without following links, and when the job has ended renames it to
// "job-ID-NAME.prn" (never over another file) or removes it.
#include "device_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace inkband::app {
namespace {

constexpr size_t kMaxUri = 1024;
constexpr size_t kMaxNameInFile = 64;  // bytes of the job's name in its file name

std::string& OutputDir() {
  static std::string dir;
  return dir;
}

bool HasControlBytes(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The folder a `file:` URI names, percent-decoded; false with a reason for
// a form the policy does not take.
bool FilePathOf(const std::string& uri, std::string* path, std::string* reason) {
  std::string rest = uri.substr(5);  // after "file:"
  if (rest.find_first_of("?#") != std::string::npos) {
    *reason = "a file: device URI takes no query or fragment (such as ?ext=)";
    return false;
  }
  if (rest.rfind("//", 0) == 0) {
    const size_t slash = rest.find('/', 2);
    const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && host != "localhost") {
      *reason = "a file: device URI names no host";
      return false;
    }
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') {
    *reason = "a file: device URI needs an absolute path (file:///DIR)";
    return false;
  }
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      *path += static_cast<char>(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      *path += rest[i];
    }
  }
  if (path->find('\0') != std::string::npos || HasControlBytes(*path)) {
    *reason = "the file: device path holds control characters";
    return false;
  }
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  return true;
}

bool FileDeviceAllowed(const std::string& uri, std::string* folder, std::string* reason) {
  const std::string& base = OutputDir();
  if (base.empty()) {
    *reason = "file: devices are off; start the server with -o output-directory=DIR to allow "
              "folders below DIR";
    return false;
  }
  std::string path;
  if (!FilePathOf(uri, &path, reason)) return false;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) {
    *reason = "the file: device folder does not exist (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  const std::string real(resolved);
  if (real != base && real.rfind(base + "/", 0) != 0) {
    *reason = "a file: device must be a folder inside the output directory " + base;
    return false;
  }
  if (real != path) {
    *reason = "the file: device path goes through a symbolic link; name the folder by its real path";
    return false;
  }
  struct stat st;
  if (lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *reason = "a file: device must be a folder (not a device node, a file or a link)";
    return false;
  }
  *folder = real;
  return true;
}

// One job's output file.
struct Output {
  std::mutex mutex;
  int dirfd = -1;
  int fd = -1;
  long long key = 0;
  int jobId = 0;
  std::string jobName;
  std::string temp;  // name in the folder while the job runs
  bool failed = false;
  bool finished = false;
  ~Output() {
    if (fd >= 0) close(fd);
    if (dirfd >= 0) close(dirfd);
  }
};

struct DeviceData {
  std::shared_ptr<Output> output;
};

std::mutex outputsMutex;
std::map<long long, std::shared_ptr<Output>>& Outputs() {
  static std::map<long long, std::shared_ptr<Output>> outputs;
  return outputs;
}

std::atomic<bool> loadingState{false};

thread_local long long deviceJobKey = 0;
thread_local int deviceJobId = 0;
thread_local std::string deviceJobName;

bool OpenOutput(pappl_device_t* device, const char* uri, const char* /*name*/) {
  // The URI is kOutputScheme's form of the printer's file: URI.
  const std::string fileUri = std::string("file:") + (std::strchr(uri, ':') + 1);
  std::string folder, reason;
  if (!FileDeviceAllowed(fileUri, &folder, &reason)) {
    papplDeviceError(device, "%s", reason.c_str());
    return false;
  }
  auto data = std::make_unique<DeviceData>();
  data->output = std::make_shared<Output>();
  data->output->dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (data->output->dirfd < 0) {
    papplDeviceError(device, "cannot open the output folder: %s", std::strerror(errno));
    return false;
  }
  // The folder opened is the one the policy judged (not one put in its
  // place since).
  struct stat opened, judged;
  if (fstat(data->output->dirfd, &opened) != 0 || lstat(folder.c_str(), &judged) != 0 ||
      opened.st_dev != judged.st_dev || opened.st_ino != judged.st_ino) {
    papplDeviceError(device, "the output folder changed while it was opened");
    return false;
  }
  papplDeviceSetData(device, data.release());
  return true;
}

// The job's temporary file, made at its first write: a device PAPPL opens
// only to ask for its state writes nothing and leaves nothing.
bool CreateOutputFile(Output& out) {
  out.key = deviceJobKey;
  out.jobId = deviceJobId;
  out.jobName = deviceJobName;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.temp = ".job-" + std::to_string(out.jobId) +
               (attempt ? "-" + std::to_string(attempt) : std::string()) + ".part";
    out.fd = openat(out.dirfd, out.temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd >= 0 || errno != EEXIST) break;
  }
  return out.fd >= 0;
}

ssize_t WriteOutput(pappl_device_t* device, const void* buffer, size_t bytes) {
  auto* data = static_cast<DeviceData*>(papplDeviceGetData(device));
  if (!data) return -1;
  Output& out = *data->output;
  std::lock_guard<std::mutex> lock(out.mutex);
  if (out.failed || out.finished) return -1;
  if (out.fd < 0) {
    if (!CreateOutputFile(out)) {
      papplDeviceError(device, "cannot create the job's output file: %s", std::strerror(errno));
      out.failed = true;
      return -1;
    }
    if (out.jobId > 0) {
      std::lock_guard<std::mutex> outputs(outputsMutex);
      Outputs()[out.key] = data->output;
    }
  }
  // A folder removed while the job writes: the output would be lost.
  struct stat st;
  if (fstat(out.dirfd, &st) != 0 || st.st_nlink == 0) {
    papplDeviceError(device, "the output folder was removed while the job printed");
    out.failed = true;
    return -1;
  }
  const char* bytesLeft = static_cast<const char*>(buffer);
  size_t left = bytes;
  while (left > 0) {
    const ssize_t done = write(out.fd, bytesLeft, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      papplDeviceError(device, "writing the job's output file failed: %s",
                       done < 0 ? std::strerror(errno) : "no space");
      out.failed = true;
      return -1;
    }
    bytesLeft += done;
    left -= static_cast<size_t>(done);
  }
  return static_cast<ssize_t>(bytes);
}

void Discard(Output& out) {
  if (!out.temp.empty() && out.dirfd >= 0 && out.fd >= 0) unlinkat(out.dirfd, out.temp.c_str(), 0);
  out.finished = true;
}

void CloseOutput(pappl_device_t* device) {
  std::unique_ptr<DeviceData> data(static_cast<DeviceData*>(papplDeviceGetData(device)));
  papplDeviceSetData(device, nullptr);
  if (!data) return;
  Output& out = *data->output;
  std::lock_guard<std::mutex> lock(out.mutex);
  // Written outside a job, or failed: nothing may stay. A job's file waits
  // for the job's end, which says whether it completed.
  if (!out.finished && (out.jobId <= 0 || out.failed)) Discard(out);
}

pappl_preason_t OutputStatus(pappl_device_t* /*device*/) { return PAPPL_PREASON_NONE; }

}  // namespace

bool SetOutputDirectory(const std::string& dir, std::string* reason) {
  OutputDir().clear();
  if (dir.empty()) return true;
  char resolved[PATH_MAX];
  struct stat st;
  if (!realpath(dir.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *reason = "the output directory " + dir + " is not an existing folder";
    return false;
  }
  OutputDir() = resolved;
  return true;
}

const std::string& OutputDirectory() { return OutputDir(); }

bool DeviceUriAllowed(const char* uri, std::string* reason) {
  const std::string text = uri ? uri : "";
  if (text.empty()) {
    *reason = "the printer has no device URI";
    return false;
  }
  if (text.size() >= kMaxUri || HasControlBytes(text)) {
    *reason = "the device URI is too long or holds control characters";
    return false;
  }
  const std::string scheme = text.substr(0, text.find(':'));
  if (scheme == "usb" || scheme == "socket" || scheme == "dnssd" || scheme == "snmp") return true;
  if (scheme == "file") {
    std::string folder;
    return FileDeviceAllowed(text, &folder, reason);
  }
  *reason = "device scheme '" + scheme.substr(0, 32) +
            ":' is not allowed (usb:, socket:, dnssd:, snmp:, or file: inside the output "
            "directory)";
  return false;
}

void SetLoadingState(bool loading) { loadingState = loading; }
bool LoadingState() { return loadingState; }

void RegisterOutputDevice() {
  // PAPPL 1.3.1 adds its own schemes (usb, socket, file, ...) when it
  // first looks one up and finds no list, not when it finds ours alone:
  // a look-up first makes its list.
  papplDeviceIsSupported("usb://");
  papplDeviceAddScheme(kOutputScheme, PAPPL_DEVTYPE_FILE, nullptr, OpenOutput, CloseOutput,
                       nullptr, WriteOutput, OutputStatus, nullptr);
}

void SetDeviceJob(long long key, int jobId, const char* jobName) {
  deviceJobKey = key;
  deviceJobId = jobId;
  deviceJobName = jobName ? jobName : "";
}

void ClearDeviceJob() {
  deviceJobKey = 0;
  deviceJobId = 0;
  deviceJobName.clear();
}

bool FinishJobOutput(long long key, bool completed) {
  std::shared_ptr<Output> output;
  {
    std::lock_guard<std::mutex> lock(outputsMutex);
    auto it = Outputs().find(key);
    if (it == Outputs().end()) return true;
    output = it->second;
    Outputs().erase(it);
  }
  Output& out = *output;
  std::lock_guard<std::mutex> lock(out.mutex);
  if (out.finished) return true;
  if (completed && !out.failed) {
    if (out.fd >= 0 && fsync(out.fd) != 0) out.failed = true;
    const std::string base = OutputFileName(out.jobId, out.jobName.c_str());
    for (int attempt = 0; !out.failed && attempt < 100; ++attempt) {
      const std::string name =
          attempt ? base.substr(0, base.size() - 4) + "-" + std::to_string(attempt) + ".prn" : base;
      if (renameat2(out.dirfd, out.temp.c_str(), out.dirfd, name.c_str(), RENAME_NOREPLACE) == 0) {
        out.finished = true;
        return true;
      }
      if (errno != EEXIST) break;
    }
  }
  Discard(out);
  return !completed;
}

long long JobKey(pappl_job_t* job) {
  return static_cast<long long>(papplPrinterGetID(papplJobGetPrinter(job))) << 32 |
         static_cast<unsigned>(papplJobGetID(job));
}

namespace {

bool Commit(pappl_job_t* job, pappl_device_t* device, bool ok) {
  if (!ok) return false;
  papplDeviceFlush(device);
  if (FinishJobOutput(JobKey(job), true)) return true;
  const char* message = "the job's output file could not be kept (its folder was removed or is full)";
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message);
  papplJobSetMessage(job, "%s", message);
  return false;
}

}  // namespace

bool CompletingPrintFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  return Commit(job, device, PrintRawStream(job, options, device));
}

bool CompletingEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  return Commit(job, device, RasterEndJob(job, options, device));
}

bool CompletingDocumentFilter(pappl_job_t* job, pappl_device_t* device, void* context) {
  return Commit(job, device, DocumentFilter(job, device, context));
}

std::string OutputFileName(int jobId, const char* jobName) {
  std::string name;
  for (const char* p = jobName ? jobName : ""; *p && name.size() < kMaxNameInFile; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  }
  if (name.empty()) name = "untitled";
  char id[16];
  std::snprintf(id, sizeof id, "%05d", jobId);
  return "job-" + std::string(id) + "-" + name + ".prn";
}

int RemoveStaleOutputs(const std::string& dir) {
  const int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return 0;
  DIR* listing = fdopendir(dirfd);
  if (!listing) {
    close(dirfd);
    return 0;
  }
  int removed = 0;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(".job-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
        unlinkat(dirfd, name.c_str(), 0) == 0)
      ++removed;
  }
  closedir(listing);
  return removed;
}

}  // namespace inkband::app
