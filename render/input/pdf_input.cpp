// PDF through Ghostscript in a process of its own: `gs` renders every page
// at 600 dpi into a pipe as binary PPM images, one after another, which the
// PNM reader takes page by page; memory stays that of a few rows here and
// of Ghostscript's bands there. No shell is involved (the arguments go
// straight to posix_spawnp, and GS_OPTIONS is not passed on); Ghostscript
// runs with -dSAFER and stops at the first error in the file, and its
// messages go to a temporary file, so that an encrypted or broken file is
// reported in its words. The child is always waited for: at the end of its
// output, or killed when the document is dropped early.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"

extern char** environ;

namespace inkband::render::input {

namespace {

// Ghostscript's process: its pid, its message file, and how it ended.
class Ghostscript {
 public:
  ~Ghostscript() {
    Kill();
    if (messages_ >= 0) ::close(messages_);
  }

  bool Start(const std::string& path, RenderingIntent intent, int* output, std::string* error) {
    std::string dir = std::getenv("TMPDIR") != nullptr && *std::getenv("TMPDIR") != '\0' ? std::getenv("TMPDIR") : "/tmp";
    std::string name = dir + "/inkband-gs-XXXXXX";
    messages_ = ::mkstemp(name.data());
    if (messages_ < 0) {
      *error = "can't make a temporary file for Ghostscript's messages in " + dir + ": " + std::strerror(errno);
      return false;
    }
    ::unlink(name.c_str());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      *error = std::string("can't make a pipe for Ghostscript: ") + std::strerror(errno);
      return false;
    }
    // A file name that begins with '-' would be read as an option.
    const std::string file = !path.empty() && path[0] == '-' ? "./" + path : path;
    std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                                     "-dPDFSTOPONERROR", "-sDEVICE=ppmraw", "-r600", "-sstdout=%stderr",
                                     "-sOutputFile=-"};
    // Ghostscript's intents for ICC-based colours: 0 perceptual, 1
    // relative colorimetric, 2 saturation, 3 absolute colorimetric.
    if (intent != RenderingIntent::kAuto) {
      const int number = intent == RenderingIntent::kPerceptual   ? 0
                         : intent == RenderingIntent::kSaturation ? 2
                         : intent == RenderingIntent::kAbsolute   ? 3
                                                                  : 1;
      args.push_back("-dRenderIntent=" + std::to_string(number));
    }
    args.insert(args.end(), {"-f", file});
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, messages_, 2);
    const int rc = ::posix_spawnp(&pid_, "gs", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
      ::close(pipeFds[0]);
      pid_ = -1;
      *error = std::string("can't start Ghostscript (gs), which reads PDF files: ") + std::strerror(rc);
      return false;
    }
    *output = pipeFds[0];
    return true;
  }

  // Waits for the end (Ghostscript closed its output); true when it
  // succeeded.
  bool Wait(std::string* why) {
    Reap(true);
    if (WIFEXITED(status_) && WEXITSTATUS(status_) == 0) return true;
    *why = Said();
    if (why->empty()) {
      *why = WIFEXITED(status_) ? "Ghostscript failed with exit status " + std::to_string(WEXITSTATUS(status_))
                                : "Ghostscript ended by signal " + std::to_string(WTERMSIG(status_));
    }
    return false;
  }

  // What Ghostscript said when a page broke off: it is given a moment to
  // finish on its own, then stopped.
  std::string Note() {
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (Reap(false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return Said();
  }

  void Kill() {
    if (pid_ <= 0) return;
    if (!Reap(false)) {
      ::kill(pid_, SIGKILL);
      Reap(true);
    }
  }

 private:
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

  // The lines of Ghostscript's messages that say what went wrong: those it
  // marks with ****, else the first that is not a banner or a stack dump.
  std::string Said() const {
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while (text.size() < 65536 && (n = ::pread(messages_, buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    std::vector<std::string> marked, plain;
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
      } else if (line.rfind("GPL Ghostscript", 0) != 0 && line.rfind("Error:", 0) != 0 &&
                 line.find("stack:") == std::string::npos && line.rfind("%", 0) != 0 && line.rfind("--", 0) != 0 &&
                 line.find("allocation mode") == std::string::npos) {
        plain.push_back(line);
      }
    }
    const std::vector<std::string>& pick = !marked.empty() ? marked : plain;
    std::string out;
    for (size_t i = 0; i < pick.size() && i < 2; ++i) out += (i ? "; " : "") + pick[i];
    return out.substr(0, 300);
  }

  pid_t pid_ = -1;
  int status_ = 0;
  int messages_ = -1;
};

class PdfDocument : public Document {
 public:
  PdfDocument(std::string name, std::unique_ptr<Ghostscript> gs) : name_(std::move(name)), gs_(std::move(gs)) {}
  ~PdfDocument() override {
    pages_.reset();  // closes the pipe, so that a writing Ghostscript stops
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
  auto gs = std::make_unique<Ghostscript>();
  int output = -1;
  if (!gs->Start(path, intent, &output, error)) {
    *error = name + ": " + *error;
    return nullptr;
  }
  std::FILE* f = ::fdopen(output, "rb");
  if (f == nullptr) {
    ::close(output);
    *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  Ghostscript* raw = gs.get();
  auto doc = std::make_unique<PdfDocument>(name, std::move(gs));
  doc->SetPages(OpenPnm(std::make_shared<ByteStream>(f, true), name, -1, limits, kDpi,
                        [raw] { return raw->Note(); }));
  return doc;
}

}  // namespace inkband::render::input
