// Temporary files beside their targets, renamed into place on success.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "temp_file.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define INKBAND_FDOPEN _fdopen
#define INKBAND_PID _getpid
#define INKBAND_CLOSE _close
#else
#include <signal.h>
#include <unistd.h>

#include <climits>
#define INKBAND_FDOPEN fdopen
#define INKBAND_PID getpid
#define INKBAND_CLOSE close
#endif

namespace inkband::tool {

namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)
// The temporary files that exist now, in a fixed table that a signal
// handler may read: a slot is claimed (kFilling) and written by the thread
// that makes the file, handed to the handler once the file exists (kLive),
// and taken back when the file is renamed or removed. The handler takes
// each live slot (kClaimed, never handed back) and unlinks its path; both
// sides only compare-and-swap the state, so a slot is never read while it
// is written.
constexpr int kTempSlots = 64;
enum : int { kFree, kFilling, kLive, kClaimed };
struct TempSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
TempSlot g_tempSlots[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");

// The signals that end the tool with its temporary files removed.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks those signals while a file is made and entered in the table, so
// that no signal falls between the two.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void TrackTempFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return;  // too long for the table: removed by the destructors only
  for (TempSlot& slot : g_tempSlots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kLive);
    return;
  }
}

void ForgetTempFile(const std::string& path) {
  for (TempSlot& slot : g_tempSlots) {
    if (slot.state.load() != kLive || path != slot.path) continue;
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kFree)) return;
  }
}

void RemoveTempFilesAndReraise(int sig) {
  for (TempSlot& slot : g_tempSlots) {
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) unlink(slot.path);
  }
  // The handler was installed with SA_RESETHAND: the signal, blocked while
  // the handler runs, ends the process with its default action as soon as
  // the handler returns.
  raise(sig);
}
#else
void TrackTempFile(const std::string&) {}
void ForgetTempFile(const std::string&) {}
struct CleanupSignalsBlocked {
  CleanupSignalsBlocked() {}  // nothing to block
};
#endif

// The mode a new file gets from open(..., 0666): the process's umask
// applied. (Reading the umask sets it; for that moment it is the strictest
// one, so a file another thread makes meanwhile is only more private.)
#if !defined(_WIN32)
mode_t NewFileMode() {
  const mode_t mask = umask(077);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}
#endif

}  // namespace

void RemoveTempFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  ForgetTempFile(path);
}

void InstallTempFileCleanup() {
#if !defined(_WIN32)
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup keeps its meaning
    struct sigaction action {};
    action.sa_handler = RemoveTempFilesAndReraise;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
#endif
}

std::string RefusedLinkTarget(const std::string& target) {
#if defined(_WIN32)
  (void)target;
  return "";
#else
  // The kernel's protected-symlinks rule, applied whatever the system's
  // setting: a link in a sticky folder that everyone may write is followed
  // only when it belongs to this user or to the folder's owner. Anyone may
  // put a link there, pointing at a file of this user's.
  fs::path path(target);
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return "";
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat folder {};
    if (stat(dir.c_str(), &folder) != 0) return "";
    if ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() &&
        link.st_uid != folder.st_uid) {
      return "the output " + target + (hop == 0 ? std::string() : " leads through " + path.string()) +
             ", a symbolic link of another user (uid " + std::to_string(link.st_uid) + ") in " + dir.string() +
             ", a folder everyone may write to; it is not followed: name the file it points to";
    }
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return "";
    path = next.is_absolute() ? next : dir / next;
  }
  return "";
#endif
}

// False when either file doesn't exist, so an output that is still to be created matches no input.
bool SameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  // Windows has no inode numbers in stat(); the library compares the
  // volume serial and file index instead.
  std::error_code ec;
  const bool same = fs::equivalent(fs::path(a), fs::path(b), ec);
  return !ec && same;
#else
  // stat follows symbolic links, so a link and its target count as one file, as do two hard links.
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both numbers have to match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// Returns an empty string when there is no clash. "-" is left out on both sides, as it names a
// stream and not a file in the current folder.
std::string OutputNamesInput(const std::string& output, const std::vector<std::string>& inputs) {
  if (output == "-") return "";
  for (const std::string& input : inputs) {
    if (input != "-" && SameFile(output, input)) {
      return "the output " + output + " is the input " + input +
             (output == input ? "" : " (the same file)") + "; write to another file";
    }
  }
  return "";
}

// "Page.PNG" gives "png", "a.tar.gz" gives "gz", and a name without an extension gives an empty
// string. Only A to Z are lowered, so the locale has no influence.
std::string LowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

std::FILE* CreateTempFile(const std::string& dir, const std::string& base, bool readBack, std::string* path,
                          std::string* error) {
  static constexpr char kSuffix[] = ".tmp";
  const std::string name = "." + base + ".inkband-" + std::to_string(INKBAND_PID()) + "-XXXXXX" + kSuffix;
  std::string candidate = dir.empty() ? name : (fs::path(dir) / name).string();
  // Readable by this user only, whatever the umask: a copy of stdin or a
  // stream on its way may be private. The file is entered in the table
  // of files a signal removes before a signal can end the tool.
  int fd;
  {
    CleanupSignalsBlocked blocked;
    fd = temp_file::Make(&candidate, static_cast<int>(sizeof kSuffix - 1));
    if (fd >= 0) TrackTempFile(candidate);
  }
  if (fd < 0) {
    *error = errno == EEXIST ? "no free name for a temporary file" : std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = INKBAND_FDOPEN(fd, readBack ? "w+b" : "wb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    INKBAND_CLOSE(fd);
    RemoveTempFile(candidate);
    return nullptr;
  }
  *path = candidate;
  return f;
}

// Only records the target; the temporary file is made by Open. The flag is computed from target_
// because the parameter has been moved from by then.
OutputFile::OutputFile(const ToolIo& io, std::string target)
    : io_(io), target_(std::move(target)), toStdout_(target_ == "-") {
  name_ = toStdout_ ? "stdout" : target_;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty() && !committed_) RemoveTempFile(temp_);
  temp_.clear();
}

bool OutputFile::Open(std::string* error) {
  // The temporary file lives in the target's folder (a rename never crosses
  // file systems); a target that is a symbolic link is replaced through the
  // link, so the link stays. Output to stdout is held in the system's
  // temporary folder until the command commits.
  std::error_code ec;
  fs::path target(target_);
  if (!toStdout_) {
    if (std::string refused = RefusedLinkTarget(target_); !refused.empty()) {
      *error = refused;
      return false;
    }
  }
  if (!toStdout_ && fs::is_symlink(target, ec)) {
    const fs::path real = fs::weakly_canonical(target, ec);
    if (!ec) target = real;
  }
  realTarget_ = target.string();
  const fs::path dir = toStdout_ ? fs::temp_directory_path(ec) : target.parent_path();
  const std::string base = toStdout_ ? std::string("stdout") : target.filename().string();
  std::string why;
  file_ = CreateTempFile(dir.string(), base, false, &temp_, &why);
  if (file_ == nullptr) *error = (toStdout_ ? std::string("stdout") : target_) + ": " + why;
  return file_ != nullptr;
}

bool OutputFile::Commit(std::string* error) {
  if (temp_.empty()) {
    *error = name_ + ": nothing was written";
    return false;
  }
  // Writers that take a path (the PNG writer) have written and closed the
  // temporary file on their own; the handle is closed here either way.
  if (file_ != nullptr) {
    const bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) {
      *error = name_ + ": " + std::strerror(errno);
      Discard();
      return false;
    }
  }
  if (toStdout_) {
#if defined(_WIN32)
    _setmode(_fileno(io_.out), _O_BINARY);
#endif
    std::FILE* in = std::fopen(temp_.c_str(), "rb");
    if (in == nullptr) {
      *error = temp_ + ": " + std::strerror(errno);
      Discard();
      return false;
    }
    char buf[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, io_.out) == n;
    ok = ok && std::ferror(in) == 0 && std::fflush(io_.out) == 0;
    std::fclose(in);
    if (!ok) *error = "stdout: " + std::string(std::strerror(errno));
    Discard();
    committed_ = ok;
    return ok;
  }
#if !defined(_WIN32)
  // The temporary file was private; the output gets the mode a new file
  // gets (0666 less the umask), as it did when written in place.
  if (chmod(temp_.c_str(), NewFileMode()) != 0) {
    *error = target_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
#endif
  std::error_code ec;
  fs::rename(temp_, realTarget_, ec);
  if (ec) {
    *error = target_ + ": " + ec.message();
    Discard();
    return false;
  }
  committed_ = true;
  ForgetTempFile(temp_);
  temp_.clear();
  return true;
}

InputCopies::~InputCopies() {
  for (const auto& [path, name] : copies_) RemoveTempFile(path);
}

namespace {

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// On success `paths` gains one path per input, in the same order. Regular files are passed through
// by name; stdin and things like pipes, which can't be opened again and reread, are first copied
// to a temporary file.
bool InputCopies::Prepare(const std::vector<std::string>& inputs, std::vector<std::string>* paths, std::string* error) {
  bool stdinTaken = false;
  for (const std::string& input : inputs) {
    if (input != "-" && (IsRegularFile(input) || !fs::exists(input))) {
      paths->push_back(input);  // a missing file is reported by its reader
      continue;
    }
    if (input == "-" && stdinTaken) {
      *error = "stdin (-) can be read only once";
      return false;
    }
    stdinTaken = stdinTaken || input == "-";
    const std::string name = input == "-" ? "stdin" : input;
    // io_.in belongs to the caller, so the closing calls below leave it open.
    std::FILE* in = input == "-" ? io_.in : std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
      *error = input + ": " + std::strerror(errno);
      return false;
    }
#if defined(_WIN32)
    if (in == io_.in) _setmode(_fileno(in), _O_BINARY);
#endif
    std::string temp, why;
    std::error_code ec;
    std::FILE* out = CreateTempFile(fs::temp_directory_path(ec).string(), "input", false, &temp, &why);
    if (out == nullptr) {
      if (in != io_.in) std::fclose(in);
      *error = "a temporary copy of " + name + ": " + why;
      return false;
    }
    // Recorded before the copying starts, so that the destructor also removes a copy that fails
    // halfway.
    copies_.emplace_back(temp, name);
    char buf[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
    // Read before the input is closed, as the stream can't be asked afterwards. It also decides
    // whether the message blames the input or the copy.
    const bool readFailed = std::ferror(in) != 0;
    ok = std::fclose(out) == 0 && ok;
    if (in != io_.in) std::fclose(in);
    if (readFailed || !ok) {
      *error = (readFailed ? name : "a temporary copy of " + name) + ": " + std::strerror(errno);
      return false;
    }
    paths->push_back(temp);
  }
  return true;
}

// Puts the names the user gave back in place of the temporary paths, for messages from readers
// that saw only the copies.
std::string InputCopies::Unmap(std::string message) const {
  for (const auto& [path, name] : copies_) {
    // The search goes on behind the inserted name, so a name that contains the path itself can't
    // make the loop run forever.
    for (size_t at = message.find(path); at != std::string::npos; at = message.find(path, at + name.size())) {
      message.replace(at, path.size(), name);
    }
  }
  return message;
}

// The set owns the file; the pointer stays valid as more are added, because only the unique_ptr
// moves. The clash with an input is checked before any temporary file is made.
OutputFile* OutputSet::Add(const std::string& target, std::string* error) {
  if (const std::string clash = OutputNamesInput(target, inputs_); !clash.empty()) {
    *error = clash;
    return nullptr;
  }
  auto file = std::make_unique<OutputFile>(io_, target);
  if (!file->Open(error)) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

// Commits in the order the files were added and stops at the first failure. Files before it are
// already in place; those after it are dropped by their destructors.
bool OutputSet::CommitAll(std::string* error) {
  for (auto& file : files_) {
    if (!file->Commit(error)) return false;
  }
  return true;
}

}  // namespace inkband::tool
