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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <condition_variable>
#include <mutex>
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
    // A larger pipe: Ghostscript writes a page in fewer turns, and a page
    // rendered ahead waits with more of itself in the pipe (up to what the
    // system allows an unprivileged process).
    ::fcntl(output_, F_SETPIPE_SZ, 1 << 20);
    lastProgress_ = Clock::now();
    return true;
  }

  // Up to `n` bytes of Ghostscript's output; 0 at its end, or with
  // `*failed` when it was stopped (a cancel, a stall: Note() says which).
  size_t Read(char* out, size_t n, bool* failed) {
    if (output_ < 0) return 0;
    for (;;) {
      if (limits_.canceled && limits_.canceled()) return Stop("the job was canceled", failed);
      if (abandoned_.load()) {
        // Not a failure of Ghostscript's: the reader is going away.
        *failed = true;
        return 0;
      }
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

  // The stall clock starts again: a process that rendered ahead waited
  // for its turn to be read, which is no stall of its own.
  void Touch() { lastProgress_ = Clock::now(); }

  // Makes a Read() waiting on another thread return within the poll.
  void Abandon() { abandoned_.store(true); }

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
  std::atomic<bool> abandoned_{false};
};
// A file name that begins with '-' would be read as an option.
std::string FileArgument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// A page's size as Ghostscript renders it: its media box in points, turned
// by its /Rotate.
struct PageBox {
  double width = 0, height = 0;
};

// What a short run of Ghostscript (no page is rendered) says of the
// document: its page count and the boxes of pages first..last (at most
// those). False when it can't say (a broken file: the rendering run then
// reports it in Ghostscript's words); `*stopped` is set with the reason
// when the run was stopped (a cancel, a stall).
bool QueryPages(const std::string& path, const InputLimits& limits, int64_t first, int64_t last, int64_t* count,
                std::vector<PageBox>* boxes, std::string* stopped) {
  Ghostscript gs(limits);
  const std::string file = FileArgument(path);
  std::string error;
  if (!gs.Start({"gs", "-q", "-dNODISPLAY", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                 "--permit-file-read=" + file, "-sInkbandFile=" + file,
                 "-dInkbandFirst=" + std::to_string(first), "-dInkbandLast=" + std::to_string(last), "-c",
                 "InkbandFile (r) file runpdfbegin pdfpagecount dup = "
                 "InkbandFirst 1 3 -1 roll InkbandLast 2 copy gt { exch } if pop "
                 "{ pdfgetpage dup /MediaBox pget not { [0 0 612 792] } if { =only ( ) print } forall "
                 "/Rotate pget not { 0 } if = } for quit"},
                &error)) {
    return false;
  }
  // A count line and a line of five numbers a page: bounded by the pages
  // asked for.
  const int64_t span = std::clamp<int64_t>(last - first + 1, 0, int64_t{1} << 20);
  const size_t most = 64 + static_cast<size_t>(span) * 200;
  std::string text;
  char buf[4096];
  bool failed = false;
  size_t got;
  while ((got = gs.Read(buf, sizeof buf, &failed)) > 0) {
    if (text.size() < most) text.append(buf, got);
  }
  if (failed) {
    *stopped = gs.Note();
    return false;
  }
  std::string why;
  if (!gs.Wait(&why)) return false;
  const char* at = text.c_str();
  char* end = nullptr;
  const long long pages = std::strtoll(at, &end, 10);
  if (end == at || pages <= 0) return false;
  *count = pages;
  at = end;
  const int64_t wanted = std::max<int64_t>(0, std::min<int64_t>(last, pages) - first + 1);
  boxes->clear();
  for (int64_t i = 0; i < wanted; ++i) {
    double v[5];
    for (double& x : v) {
      x = std::strtod(at, &end);
      if (end == at || !std::isfinite(x)) return false;
      at = end;
    }
    // Ghostscript turns a page by whole quarters only.
    const double quarters = v[4] / 90;
    if (quarters != std::floor(quarters)) return false;
    const bool turned = (static_cast<long long>(quarters) % 2) != 0;
    PageBox box;
    box.width = std::fabs(v[2] - v[0]);
    box.height = std::fabs(v[3] - v[1]);
    if (turned) std::swap(box.width, box.height);
    // Beyond 200 inches a page is refused by its pixel count anyway.
    if (!(box.width >= 1 && box.height >= 1 && box.width < 14400 * 10 && box.height < 14400 * 10)) return false;
    boxes->push_back(box);
  }
  return true;
}

// A document with no page to read: page-ranges beyond its end.
class NoPages : public Document {
 public:
  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    return nullptr;
  }
};

// How one page is rendered: at 600 dpi at its own size, or placed (at the
// scale of its layout, into a raster of its image's size).
struct PagePlan {
  bool placed = false;
  int width = 0, height = 0;  // the raster Ghostscript renders (placed)
  PageBox box;
  PageLayout layout;
  bool SameRun(const PagePlan& o) const {
    return placed == o.placed && (!placed || (width == o.width && height == o.height && box.width == o.box.width &&
                                              box.height == o.box.height));
  }
};

// A placed page: the rows as Ghostscript rendered them, with their layout.
class PlacedPage : public ImageSource {
 public:
  PlacedPage(std::unique_ptr<ImageSource> inner, const PageLayout& layout)
      : inner_(std::move(inner)), layout_(layout) {
    // Ghostscript's raster is the size asked for; should it round a side
    // otherwise, the page is placed as it came, still 1:1.
    const int w = inner_->Width(), h = inner_->Height();
    if (layout_.rotate) {
      layout_.imageWidth = h;
      layout_.imageHeight = w;
    } else {
      layout_.imageWidth = w;
      layout_.imageHeight = h;
    }
  }
  int Width() const override { return inner_->Width(); }
  int Height() const override { return inner_->Height(); }
  PixelFormat Format() const override { return inner_->Format(); }
  int DpiX() const override { return inner_->DpiX(); }
  int DpiY() const override { return inner_->DpiY(); }
  int SampleBits() const override { return inner_->SampleBits(); }
  bool ReadRows(int count, uint8_t* out, std::string* error) override { return inner_->ReadRows(count, out, error); }
  const PageLayout* Placed() const override { return &layout_; }

 private:
  std::unique_ptr<ImageSource> inner_;
  PageLayout layout_;
};

// A process's output drained on a thread of its own into a buffer of one
// page, so that several processes write their pages at once (the copying
// out of their pipes, and Ghostscript's rasterising as it writes, in
// parallel) while the pages are handed out in order: a page rendered ahead
// waits here, at most one a process. Ghostscript's stall clock, cancel and
// limits work as for a process read directly.
class PipeAhead {
 public:
  // At most kMostBytes: a larger page waits partly in the process.
  static constexpr size_t kMostBytes = size_t{192} << 20;
  PipeAhead(Ghostscript* gs, size_t capacity)
      : gs_(gs), size_(std::clamp<size_t>(capacity, 1 << 16, kMostBytes)), ring_(new char[size_]) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~PipeAhead() { Stop(); }
  PipeAhead(const PipeAhead&) = delete;
  PipeAhead& operator=(const PipeAhead&) = delete;

  // As Ghostscript::Read, from the buffer.
  size_t Read(char* out, size_t n, bool* failed) {
    std::unique_lock<std::mutex> lock(mutex_);
    filled_.wait(lock, [&] { return count_ > 0 || ended_; });
    if (count_ == 0) {
      *failed = failed_;
      return 0;
    }
    const size_t take = std::min({n, count_, size_ - head_});
    std::memcpy(out, ring_.get() + head_, take);
    head_ = (head_ + take) % size_;
    count_ -= take;
    room_.notify_one();
    return take;
  }

  // Ends the draining (Ghostscript's Read returns within its poll) and
  // waits for the thread; after it the process may be waited for, noted
  // or killed from this thread.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    gs_->Abandon();
    room_.notify_all();
    thread_.join();
  }

 private:
  void Loop() {
    for (;;) {
      size_t tail = 0, span = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        bool waited = false;
        while (count_ == size_ && !stop_) {
          room_.wait(lock);
          waited = true;
        }
        if (stop_) break;
        // Waiting for room is no stall of Ghostscript's.
        if (waited) gs_->Touch();
        tail = (head_ + count_) % size_;
        span = tail >= head_ ? size_ - tail : head_ - tail;
        if (count_ == 0) span = size_ - tail;
      }
      bool failed = false;
      const size_t got = gs_->Read(ring_.get() + tail, span, &failed);
      std::lock_guard<std::mutex> lock(mutex_);
      if (got == 0) {
        failed_ = failed;
        break;
      }
      count_ += got;
      filled_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    filled_.notify_all();
  }

  Ghostscript* gs_;
  size_t size_;
  std::unique_ptr<char[]> ring_;  // not cleared: only what was read is read
  size_t head_ = 0, count_ = 0;
  bool stop_ = false, ended_ = false, failed_ = false;
  std::mutex mutex_;
  std::condition_variable filled_, room_;
  std::thread thread_;
};

// One Ghostscript process and the pages it renders, in order.
struct Run {
  std::vector<int64_t> pages;  // document page numbers, from 1
  size_t plan = 0;             // index of its first page's plan
  size_t stride = 1;           // and how far apart its pages' plans are
  std::unique_ptr<Ghostscript> gs;
  std::unique_ptr<PipeAhead> ahead;  // with several processes
  std::unique_ptr<Document> pnm;
  size_t handed = 0;
};

// The pages of a PDF from one or more Ghostscript processes. Pages of one
// size and scale are a segment; a segment's pages are dealt out to its
// processes in turn (the k-th of n takes every n-th page), so that each
// renders and writes its next page while the others' are read, and waits
// with it (in its buffer and pipe) until its turn. Pages are handed out strictly in order; a
// process that fails fails the document at its page, with its words.
class PdfDocument : public Document {
 public:
  PdfDocument(std::string path, std::string name, const InputLimits& limits, std::vector<int64_t> pages,
              std::vector<PagePlan> plans, int processes, bool countKnown)
      : path_(std::move(path)),
        name_(std::move(name)),
        limits_(limits),
        pages_(std::move(pages)),
        plans_(std::move(plans)),
        processes_(std::max(1, processes)),
        countKnown_(countKnown) {}
  ~PdfDocument() override { StopAll(); }
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Starts the first segment, so that Ghostscript not starting is refused
  // at once.
  bool Start(std::string* error) { return StartSegment(0, error); }

  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    if (done_) return nullptr;
    // The run whose last page was handed out last time must end whole.
    if (closing_ != nullptr) {
      Run* run = closing_;
      closing_ = nullptr;
      if (!EndRun(*run, error)) return Fail();
    }
    if (countKnown_ && next_ >= pages_.size()) {
      done_ = true;
      StopAll();
      return nullptr;
    }
    if (next_ >= segmentEnd_ && !StartSegment(next_, error)) return Fail();
    Run& run = runs_[(next_ - segmentStart_) % runs_.size()];
    if (run.ahead == nullptr) run.gs->Touch();
    std::unique_ptr<ImageSource> page = run.pnm->NextPage(error);
    if (page == nullptr) {
      if (!countKnown_ && error->empty()) {
        // The end of the one process's output: the document is whole
        // only when Ghostscript says so.
        std::string why;
        if (!run.gs->Wait(&why)) {
          *error = name_ + ": can't render the PDF file: " + why;
        } else if (next_ == 0) {
          *error = name_ + ": the PDF file has no pages";
        }
        done_ = true;
        StopAll();
        return nullptr;
      }
      Broken(run, error);
      return Fail();
    }
    ++run.handed;
    ++next_;
    if (countKnown_ && run.handed == run.pages.size()) closing_ = &run;
    const PagePlan& plan = plans_[countKnown_ ? run.plan + (run.handed - 1) * run.stride : 0];
    if (!plan.placed) return page;
    return std::make_unique<PlacedPage>(std::move(page), plan.layout);
  }

 private:
  std::unique_ptr<ImageSource> Fail() {
    done_ = true;
    StopAll();
    return nullptr;
  }

  // Why a run gave no page where one was due: the reason it was stopped,
  // the broken output in Ghostscript's words, or its end too soon.
  void Broken(Run& run, std::string* error) {
    if (run.ahead) run.ahead->Stop();
    if (!run.gs->Reason().empty()) {
      *error = name_ + ": can't render the PDF file: " + run.gs->Reason();
    } else if (error->empty()) {
      std::string why;
      *error = name_ + ": can't render the PDF file: " +
               (run.gs->Wait(&why) ? "Ghostscript ended before page " + std::to_string(pages_[next_]) : why);
    }
  }

  // After its last page a run's output must end, and Ghostscript succeed.
  bool EndRun(Run& run, std::string* error) {
    std::unique_ptr<ImageSource> extra = run.pnm->NextPage(error);
    if (extra != nullptr || !error->empty()) {
      if (run.ahead) run.ahead->Stop();
      if (extra != nullptr) *error = name_ + ": Ghostscript rendered more pages than asked for";
      if (!run.gs->Reason().empty()) *error = name_ + ": can't render the PDF file: " + run.gs->Reason();
      return false;
    }
    std::string why;
    if (run.ahead) run.ahead->Stop();
    if (!run.gs->Wait(&why)) {
      *error = name_ + ": can't render the PDF file: " + why;
      return false;
    }
    return true;
  }

  void StopAll() {
    for (Run& run : runs_) {
      run.pnm.reset();
      if (run.ahead) run.ahead->Stop();
      if (run.gs) run.gs->Kill();
    }
    runs_.clear();
    closing_ = nullptr;
  }

  // Pixels of the largest page of indexes at..end at 600 dpi.
  int64_t LargestPage(size_t at, size_t end) const {
    int64_t most = 0;
    for (size_t i = at; i < end && i < plans_.size(); ++i) {
      const double pixels = (plans_[i].box.width * kDpi / 72 + 1) * (plans_[i].box.height * kDpi / 72 + 1);
      most = std::max<int64_t>(most, static_cast<int64_t>(std::min(pixels, 4.0e9)));
    }
    return most;
  }

  // The processes of the segment that begins at page index `at`.
  bool StartSegment(size_t at, std::string* error) {
    StopAll();
    segmentStart_ = at;
    size_t end = at + 1;
    if (countKnown_) {
      while (end < pages_.size() && plans_[end].SameRun(plans_[at])) ++end;
    } else {
      end = SIZE_MAX;
    }
    segmentEnd_ = end;
    const size_t count = countKnown_ ? end - at : 1;
    const size_t n = std::min(count, static_cast<size_t>(processes_));
    runs_.resize(n);
    for (size_t k = 0; k < n; ++k) {
      Run& run = runs_[k];
      run.plan = at + k;
      run.stride = n;
      if (countKnown_) {
        for (size_t i = at + k; i < end; i += n) run.pages.push_back(pages_[i]);
      }
      std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                                       "-dPDFSTOPONERROR", "-sDEVICE=ppmraw", "-sstdout=%stderr"};
      const PagePlan& plan = plans_[countKnown_ ? at : 0];
      if (plan.placed) {
        // The page's points onto the raster's pixels exactly: a
        // resolution of its own on each axis, the raster's size fixed.
        char res[96];
        std::snprintf(res, sizeof res, "-r%.10gx%.10g", plan.width * 72.0 / plan.box.width,
                      plan.height * 72.0 / plan.box.height);
        args.emplace_back(res);
        args.push_back("-g" + std::to_string(plan.width) + "x" + std::to_string(plan.height));
        args.emplace_back("-dFIXEDMEDIA");
      } else {
        args.emplace_back("-r600");
      }
      if (!countKnown_) {
        if (firstPage_ > 1) args.push_back("-dFirstPage=" + std::to_string(firstPage_));
        if (lastPage_ < INT_MAX) args.push_back("-dLastPage=" + std::to_string(lastPage_));
      } else if (n == 1) {
        args.push_back("-dFirstPage=" + std::to_string(run.pages.front()));
        args.push_back("-dLastPage=" + std::to_string(run.pages.back()));
      } else {
        std::string list = "-sPageList=";
        for (size_t i = 0; i < run.pages.size(); ++i) list += (i ? "," : "") + std::to_string(run.pages[i]);
        args.push_back(std::move(list));
      }
      if (!intentArg_.empty()) args.push_back(intentArg_);
      for (const char* a : {"-sOutputFile=-", "-f"}) args.emplace_back(a);
      args.push_back(FileArgument(path_));
      run.gs = std::make_unique<Ghostscript>(limits_);
      if (!run.gs->Start(std::move(args), error)) {
        *error = name_ + ": " + *error;
        return false;
      }
      Ghostscript* raw = run.gs.get();
      if (n > 1) {
        // A page of the segment (the largest of an unplaced one: its
        // Ghostscript renders at 600 dpi at the page's own size) and its
        // header.
        const size_t page = plan.placed ? static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height) * 3
                                        : static_cast<size_t>(LargestPage(at, end)) * 3;
        run.ahead = std::make_unique<PipeAhead>(raw, page + 256);
        PipeAhead* ahead = run.ahead.get();
        auto stream = std::make_shared<ByteStream>(
            [ahead](char* out, size_t len, bool* failed) { return ahead->Read(out, len, failed); });
        run.pnm = OpenPnm(std::move(stream), name_, -1, limits_, kDpi, [ahead, raw] {
          ahead->Stop();
          return raw->Note();
        });
        continue;
      }
      auto stream = std::make_shared<ByteStream>(
          [raw](char* out, size_t len, bool* failed) { return raw->Read(out, len, failed); });
      run.pnm = OpenPnm(std::move(stream), name_, -1, limits_, kDpi, [raw] { return raw->Note(); });
    }
    return true;
  }

 public:
  // Without a known count: the pages Ghostscript is asked for.
  int64_t firstPage_ = 1, lastPage_ = INT64_MAX;
  // Ghostscript's intent for ICC-based colours (-dRenderIntent), or empty.
  std::string intentArg_;

 private:
  std::string path_;
  std::string name_;
  InputLimits limits_;
  std::vector<int64_t> pages_;   // the pages to hand out (count known)
  std::vector<PagePlan> plans_;  // one per page of pages_ (or one)
  int processes_;
  bool countKnown_;
  std::vector<Run> runs_;  // the current segment's
  size_t segmentStart_ = 0, segmentEnd_ = 0;
  size_t next_ = 0;  // index of the next page to hand out
  Run* closing_ = nullptr;
  bool done_ = false;
};

// Processes when the caller leaves it to us: one a processor, at most
// four (each may hold a whole page rendered ahead, about 100 MB for A4).
int DefaultProcesses() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 4u));
}

}  // namespace

std::unique_ptr<Document> OpenPdf(const std::string& path, const std::string& name, const InputLimits& limits,
                                  const DocumentOptions& options, std::string* error) {
  // The pages to render: those selected, refused whole when they are more
  // than the limit. Where the count is unknown Ghostscript stops one page
  // past the limit, which the page count of OpenDocument then refuses.
  const int64_t first = std::max(1, limits.firstPage);
  int64_t last = limits.lastPage > 0 ? limits.lastPage : INT64_MAX;
  const int processes = options.processes > 0 ? std::min(options.processes, 64) : DefaultProcesses();
  std::string stopped;
  const bool select = limits.maxPages > 0 || first > 1 || last < INT64_MAX;
  const bool query = select || options.layout || processes > 1;
  // Page boxes for no more pages than may be rendered (one past the limit).
  const int64_t boxesTo = limits.maxPages > 0 ? std::min(last, first + limits.maxPages) : last;
  int64_t count = -1;
  std::vector<PageBox> boxes;
  const bool known = query && QueryPages(path, limits, first, boxesTo, &count, &boxes, &stopped);
  if (!stopped.empty()) {
    *error = name + ": can't render the PDF file: " + stopped;
    return nullptr;
  }
  if (known) {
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

  std::vector<int64_t> pages;
  std::vector<PagePlan> plans;
  // A page's own size at 600 dpi.
  const auto pixels = [](double points) {
    return static_cast<int>(std::min(std::floor(points * kDpi / 72 + 0.5), 2.0e9));
  };
  if (known && options.layout && options.survey) {
    std::vector<std::pair<int, int>> sizes;
    for (int64_t p = first; p <= last; ++p) {
      const PageBox& box = boxes[static_cast<size_t>(p - first)];
      sizes.emplace_back(pixels(box.width), pixels(box.height));
    }
    options.survey(sizes);
  }
  if (known) {
    for (int64_t p = first; p <= last; ++p) {
      pages.push_back(p);
      PagePlan plan;
      plan.box = boxes[static_cast<size_t>(p - first)];
      if (options.layout) {
        // The page's own size laid out; Ghostscript renders it at the
        // layout's scale, unturned (the page rows turn it).
        std::string why;
        if (!options.layout(pixels(plan.box.width), pixels(plan.box.height), kDpi, kDpi, &plan.layout, &why)) {
          *error = name + ": page " + std::to_string(p) + ": " + why;
          return nullptr;
        }
        plan.placed = true;
        plan.width = plan.layout.rotate ? plan.layout.imageHeight : plan.layout.imageWidth;
        plan.height = plan.layout.rotate ? plan.layout.imageWidth : plan.layout.imageHeight;
        // A page that would be larger than any accepted image is refused
        // from its header, as at its own size.
        if (!CheckImageSize(name, plan.width, plan.height, limits, error)) return nullptr;
      }
      plans.push_back(std::move(plan));
    }
  } else {
    plans.emplace_back();
  }
  auto doc = std::make_unique<PdfDocument>(path, name, limits, std::move(pages), std::move(plans),
                                           known ? processes : 1, known);
  doc->firstPage_ = first;
  doc->lastPage_ = last;
  // Ghostscript's intents for ICC-based colours: 0 perceptual, 1
  // relative colorimetric, 2 saturation, 3 absolute colorimetric.
  if (options.intent != RenderingIntent::kAuto) {
    const int number = options.intent == RenderingIntent::kPerceptual   ? 0
                       : options.intent == RenderingIntent::kSaturation ? 2
                       : options.intent == RenderingIntent::kAbsolute   ? 3
                                                                        : 1;
    doc->intentArg_ = "-dRenderIntent=" + std::to_string(number);
  }
  if (!doc->Start(error)) return nullptr;
  return doc;
}

}  // namespace inkband::render::input
