// PDF through Ghostscript in a process of its own: `gs` renders the pages
// at 600 dpi into a pipe as binary PPM images, one after another, which the
// PNM reader takes page by page; memory stays that of a few rows here and
// of Ghostscript's bands there.
//
// Ghostscript reads a document from anyone, so it runs bounded: a first,
// short run counts the pages, and a document with more than the limit is
// refused before any page is rendered; the pages asked for are rendered
// alone (-dFirstPage/-dLastPage). The child gets limits on processor time,
// address space and the size of any file it writes (setrlimit between fork
// and exec), inherits no descriptor but its standard input (/dev/null), its
// output pipe and its message file, and runs with -dSAFER, without a shell
// and without GS_OPTIONS. Its output is read with poll(): output that
// stalls for longer than the limit, or a cancel, stops it at once. Its
// messages go to a temporary file, so that an encrypted or broken file is
// reported in its words. The child is always waited for: at the end of its
// output, or killed when the document is dropped early.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "temp_file.h"

extern char** environ;

namespace inkband::render::input {

namespace {

using Clock = std::chrono::steady_clock;

// The poll interval: how soon a cancel or a stall is noticed.
constexpr int kPollMs = 100;

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// `name` on PATH, found before the fork (the child calls only what is safe
// between fork and exec).
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

void SetLimit(int resource, int64_t value, int64_t hardExtra) {
  if (value <= 0) return;
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(value);
  limit.rlim_max = static_cast<rlim_t>(value + hardExtra);
  ::setrlimit(resource, &limit);
}

// Every descriptor from `first` on is closed (close_range where the kernel
// has it, else one by one up to the descriptor limit).
void CloseFrom(int first) {
#if defined(SYS_close_range)
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
  struct rlimit limit;
  long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<long>(limit.rlim_cur)
                 : 65536;
  if (top > 1 << 20) top = 1 << 20;
  for (long fd = first; fd < top; ++fd) ::close(static_cast<int>(fd));
}

// One run of Ghostscript: its pid, its output pipe, its message file, and
// how it ended.
class Ghostscript {
 public:
  explicit Ghostscript(const InputLimits& limits) : limits_(limits) {}
  ~Ghostscript() {
    Kill();
    if (output_ >= 0) ::close(output_);
    if (messages_ >= 0) ::close(messages_);
  }
  Ghostscript(const Ghostscript&) = delete;
  Ghostscript& operator=(const Ghostscript&) = delete;

  bool Start(std::vector<std::string> args, std::string* error) {
    const std::string program = FindProgram("gs");
    if (program.empty()) {
      *error = "can't start Ghostscript (gs), which reads PDF files: it is not on PATH";
      return false;
    }
    messages_ = temp_file::MakeUnlinked(TempDir(), "inkband-gs");
    if (messages_ < 0) {
      *error = "can't make a temporary file for Ghostscript's messages in " + TempDir() + ": " + std::strerror(errno);
      return false;
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    if (devNull < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
      *error = std::string("can't make a pipe for Ghostscript: ") + std::strerror(errno);
      if (devNull >= 0) ::close(devNull);
      return false;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Ghostscript takes further options from GS_OPTIONS, which could undo
    // -dSAFER: the child's environment is ours without it.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "GS_OPTIONS=", 11) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    const int64_t cpu = limits_.gsCpuSeconds, memory = limits_.gsMemoryBytes, files = limits_.gsFileBytes;
    const int out = pipeFds[1], err = messages_;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child: only calls that are safe after fork in a threaded
      // process, up to exec. It dies with the thread that started it, so
      // that a server killed mid-job leaves no Ghostscript running on.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl;
      std::memset(&dfl, 0, sizeof dfl);
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      // Processor time: SIGXCPU at the limit, SIGKILL a second later.
      SetLimit(RLIMIT_CPU, cpu, 1);
      SetLimit(RLIMIT_AS, memory, 0);
      SetLimit(RLIMIT_FSIZE, files, 0);
      struct rlimit noCore = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (::dup2(devNull, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      CloseFrom(3);
      ::execve(program.c_str(), argv.data(), env.data());
      ::_exit(127);
    }
    const int saved = errno;
    ::close(devNull);
    ::close(pipeFds[1]);
    if (pid_ < 0) {
      ::close(pipeFds[0]);
      pid_ = -1;
      *error = std::string("can't start Ghostscript (gs), which reads PDF files: ") + std::strerror(saved);
      return false;
    }
    output_ = pipeFds[0];
    lastProgress_ = Clock::now();
    return true;
  }

  // Up to `n` bytes of Ghostscript's output; 0 at its end, or with
  // `*failed` when it was stopped (a cancel, a stall: Note() says which).
  size_t Read(char* out, size_t n, bool* failed) {
    if (output_ < 0) return 0;
    for (;;) {
      if (limits_.canceled && limits_.canceled()) return Stop("the job was canceled", failed);
      struct pollfd p = {output_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0 && errno != EINTR) return Stop(std::string("can't wait for Ghostscript: ") + std::strerror(errno), failed);
      if (ready > 0) {
        const ssize_t got = ::read(output_, out, n);
        if (got > 0) {
          lastProgress_ = Clock::now();
          return static_cast<size_t>(got);
        }
        if (got == 0) return 0;
        if (errno != EINTR && errno != EAGAIN) {
          return Stop(std::string("can't read Ghostscript's output: ") + std::strerror(errno), failed);
        }
      }
      if (limits_.gsStallSeconds > 0 && Clock::now() - lastProgress_ > std::chrono::seconds(limits_.gsStallSeconds)) {
        return Stop("Ghostscript gave no output for " + std::to_string(limits_.gsStallSeconds) + " seconds " +
                        LimitNote(limits_, "gs-stall-seconds"),
                    failed);
      }
    }
  }

  // Waits for the end (Ghostscript closed its output); true when it
  // succeeded.
  bool Wait(std::string* why) {
    Reap(true);
    if (reason_.empty() && WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return true;
    *why = Why();
    return false;
  }

  // What Ghostscript said when a page broke off: it is given a moment to
  // finish on its own, then stopped.
  std::string Note() {
    if (reason_.empty()) {
      for (int i = 0; i < 200 && pid_ > 0; ++i) {
        if (Reap(false)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    Kill();
    return Why();
  }

  // Why we stopped it (a cancel, a stall), or empty.
  const std::string& Reason() const { return reason_; }

  void Kill() {
    if (pid_ <= 0) return;
    if (!Reap(false)) {
      ::kill(pid_, SIGKILL);
      Reap(true);
    }
  }

 private:
  size_t Stop(std::string reason, bool* failed) {
    if (reason_.empty()) reason_ = std::move(reason);
    Kill();
    *failed = true;
    return 0;
  }

  bool Reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    status_ = r == pid_ ? status : 0;
    pid_ = -1;
    return true;
  }

  // Why the run failed: our own reason for stopping it, a limit the kernel
  // enforced, else what Ghostscript said.
  std::string Why() const {
    if (!reason_.empty()) return reason_;
    std::string said = Said();
    if (WIFSIGNALED(status_)) {
      const int sig = WTERMSIG(status_);
      if (sig == SIGXCPU) {
        return "Ghostscript used up its " + Grouped(limits_.gsCpuSeconds) + " seconds of processor time " +
               LimitNote(limits_, "gs-cpu-seconds");
      }
      if (sig == SIGXFSZ) {
        return "Ghostscript wrote a file larger than its " + Grouped(limits_.gsFileBytes >> 20) + " MiB " +
               LimitNote(limits_, "gs-file-size");
      }
      if (said.empty()) said = "Ghostscript ended by signal " + std::to_string(sig);
      return said;
    }
    // Short of memory: Ghostscript's own VMerror, or the loader unable to
    // map its libraries at all.
    bool memory = false;
    for (const char* sign : {"VMerror", "out of memory", "failed to map", "Cannot allocate memory"}) {
      memory = memory || said.find(sign) != std::string::npos;
    }
    if (memory) {
      return said + " (Ghostscript's memory is " + Grouped(limits_.gsMemoryBytes >> 20) + " MiB " +
             LimitNote(limits_, "gs-memory") + ")";
    }
    if (said.empty() && WIFEXITED(status_)) {
      said = "Ghostscript failed with exit status " + std::to_string(WEXITSTATUS(status_));
    }
    return said;
  }

  // The lines of Ghostscript's messages that say what went wrong: those it
  // marks with ****, else the PostScript error it stopped on, else the
  // first that is not a banner or a stack dump.
  std::string Said() const {
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while (text.size() < 65536 && (n = ::pread(messages_, buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    std::vector<std::string> marked, errors, plain;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      const size_t first = line.find_first_not_of(" \t*");
      if (first == std::string::npos) continue;
      const bool stars = line.find("****") != std::string::npos;
      line = line.substr(first);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '.')) line.pop_back();
      if (stars) {
        marked.push_back(line);
      } else if (line.rfind("Error: ", 0) == 0) {
        // "Error: /ioerror in --runpdf--": the PostScript error it stopped on.
        errors.push_back("Ghostscript stopped with " + line.substr(7));
      } else if (line.rfind("GPL Ghostscript", 0) != 0 && line.find("stack:") == std::string::npos &&
                 line.rfind("%", 0) != 0 && line.rfind("--", 0) != 0 && line.rfind("Last OS error", 0) != 0 &&
                 line.find("allocation mode") == std::string::npos) {
        plain.push_back(line);
      }
    }
    const std::vector<std::string>& pick = !marked.empty() ? marked : !errors.empty() ? errors : plain;
    std::string out;
    for (size_t i = 0; i < pick.size() && i < 2; ++i) out += (i ? "; " : "") + pick[i];
    return out.substr(0, 300);
  }

  InputLimits limits_;
  pid_t pid_ = -1;
  int status_ = 0;
  int output_ = -1;
  int messages_ = -1;
  Clock::time_point lastProgress_;
  std::string reason_;  // set when we stopped it
};

// A file name that begins with '-' would be read as an option.
std::string FileArgument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// The document's page count from a short run of Ghostscript (no page is
// rendered); -1 when it can't say (a broken file: the rendering run then
// reports it in Ghostscript's words). `*stopped` is set with the reason
// when the run was stopped (a cancel, a stall).
int64_t CountPages(const std::string& path, const InputLimits& limits, std::string* stopped) {
  Ghostscript gs(limits);
  const std::string file = FileArgument(path);
  std::string error;
  if (!gs.Start({"gs", "-q", "-dNODISPLAY", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                 "--permit-file-read=" + file, "-sInkbandFile=" + file, "-c",
                 "InkbandFile (r) file runpdfbegin pdfpagecount = quit"},
                &error)) {
    return -1;
  }
  std::string text;
  char buf[256];
  bool failed = false;
  size_t got;
  while ((got = gs.Read(buf, sizeof buf, &failed)) > 0) {
    if (text.size() < 64) text.append(buf, got);
  }
  if (failed) {
    *stopped = gs.Note();
    return -1;
  }
  std::string why;
  if (!gs.Wait(&why)) return -1;
  char* end = nullptr;
  const long long count = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || count <= 0) return -1;
  return count;
}

// A document with no page to read: page-ranges beyond its end.
class NoPages : public Document {
 public:
  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    return nullptr;
  }
};

class PdfDocument : public Document {
 public:
  PdfDocument(std::string name, std::unique_ptr<Ghostscript> gs) : name_(std::move(name)), gs_(std::move(gs)) {}
  ~PdfDocument() override {
    pages_.reset();
    gs_->Kill();
  }
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void SetPages(std::unique_ptr<Document> pages) { pages_ = std::move(pages); }

  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    if (done_) return nullptr;
    std::unique_ptr<ImageSource> page = pages_->NextPage(error);
    if (page != nullptr) {
      ++count_;
      return page;
    }
    done_ = true;
    if (!error->empty()) {
      gs_->Kill();
      // Stopped here: the reason, not what the cut output looked like.
      if (!gs_->Reason().empty()) *error = name_ + ": can't render the PDF file: " + gs_->Reason();
      return nullptr;
    }
    // The end of Ghostscript's output: the document is whole only when
    // Ghostscript says so.
    std::string why;
    if (!gs_->Wait(&why)) {
      *error = name_ + ": can't render the PDF file: " + why;
    } else if (count_ == 0) {
      *error = name_ + ": the PDF file has no pages";
    }
    return nullptr;
  }

 private:
  std::string name_;
  std::unique_ptr<Ghostscript> gs_;
  std::unique_ptr<Document> pages_;
  int count_ = 0;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<Document> OpenPdf(const std::string& path, const std::string& name, const InputLimits& limits,
                                  std::string* error, RenderingIntent intent) {
  // The pages to render: those selected, refused whole when they are more
  // than the limit. Where the count is unknown Ghostscript stops one page
  // past the limit, which the page count of OpenDocument then refuses.
  const int64_t first = std::max(1, limits.firstPage);
  int64_t last = limits.lastPage > 0 ? limits.lastPage : INT64_MAX;
  std::string stopped;
  const bool select = limits.maxPages > 0 || first > 1 || last < INT64_MAX;
  const int64_t count = select ? CountPages(path, limits, &stopped) : -1;
  if (!stopped.empty()) {
    *error = name + ": can't render the PDF file: " + stopped;
    return nullptr;
  }
  if (count > 0) {
    last = std::min(last, count);
    if (first > last) return std::make_unique<NoPages>();
    if (limits.maxPages > 0 && last - first + 1 > limits.maxPages) {
      *error = name + ": the PDF file has " + Grouped(count) + " pages" +
               (last - first + 1 < count ? " (" + Grouped(last - first + 1) + " of them asked for)" : "") +
               ", more than the " + Grouped(limits.maxPages) + " pages a document may have " +
               LimitNote(limits, "max-pages");
      return nullptr;
    }
  } else if (limits.maxPages > 0) {
    last = std::min(last, first + limits.maxPages);
  }
  std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                                   "-dPDFSTOPONERROR", "-sDEVICE=ppmraw", "-r600", "-sstdout=%stderr"};
  if (first > 1) args.push_back("-dFirstPage=" + std::to_string(first));
  if (last < INT_MAX) args.push_back("-dLastPage=" + std::to_string(last));
  // Ghostscript's intents for ICC-based colours: 0 perceptual, 1
  // relative colorimetric, 2 saturation, 3 absolute colorimetric.
  if (intent != RenderingIntent::kAuto) {
    const int number = intent == RenderingIntent::kPerceptual   ? 0
                       : intent == RenderingIntent::kSaturation ? 2
                       : intent == RenderingIntent::kAbsolute   ? 3
                                                                : 1;
    args.push_back("-dRenderIntent=" + std::to_string(number));
  }
  for (const char* a : {"-sOutputFile=-", "-f"}) args.emplace_back(a);
  args.push_back(FileArgument(path));

  auto gs = std::make_unique<Ghostscript>(limits);
  if (!gs->Start(std::move(args), error)) {
    *error = name + ": " + *error;
    return nullptr;
  }
  Ghostscript* raw = gs.get();
  auto doc = std::make_unique<PdfDocument>(name, std::move(gs));
  auto stream = std::make_shared<ByteStream>(
      [raw](char* out, size_t n, bool* failed) { return raw->Read(out, n, failed); });
  doc->SetPages(OpenPnm(std::move(stream), name, -1, limits, kDpi, [raw] { return raw->Note(); }));
  return doc;
}

}  // namespace inkband::render::input
