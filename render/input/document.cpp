// Opening a document: the type from the first bytes, then the one decoder
// for it. Standard input is read as a stream where the format allows (PNM)
// and otherwise spooled to a temporary file first.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "input/input.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace inkband::render {

namespace {

using input::ByteStream;

// The result of sniffing. PNM covers P1 to P7, so PAM (P7) comes under kPnm too. kUnknown is
// turned away before any decoder is chosen.
enum class Type { kUnknown, kPnm, kPng, kJpeg, kTiff, kWebp, kPdf };

// Enough for the longest test in Sniff, the WebP one, which looks at bytes 0 to 11.
constexpr size_t kSniffBytes = 16;

Type Sniff(const std::string& b) {
  // The size test comes first, so a file shorter than the magic is a mismatch and not a read past
  // its end. The length is passed in because the TIFF magics contain a zero byte, where strlen
  // would stop.
  auto starts = [&b](const char* magic, size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; };
  // "P" and a digit alone could begin ordinary text, so the third byte must be a blank or the
  // start of a comment: "P6\n" passes, "P65" doesn't.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
      (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#')) {
    return Type::kPnm;
  }
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Type::kPng;
  if (starts("\xff\xd8\xff", 3)) return Type::kJpeg;
  // Little-endian and big-endian TIFF: the number 42 ('*') in either byte order.
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Type::kTiff;
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
  if (starts("RIFF", 4) && b.size() >= 12 && b.compare(8, 4, "WEBP") == 0) return Type::kWebp;
  if (starts("%PDF-", 5)) return Type::kPdf;
  return Type::kUnknown;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    // Standard input belongs to the process and stays open.
    if (f != nullptr && f != stdin) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

#if defined(INKBAND_RENDER_SYSTEM_INPUTS)
// A document read from a spooled copy of standard input; the copy goes
// with it.
class SpooledDocument : public Document {
 public:
  SpooledDocument(std::unique_ptr<Document> inner, std::string path) : inner_(std::move(inner)), path_(std::move(path)) {}
  ~SpooledDocument() override {
    // The inner document goes first, while its file still has a name. Left to the member
    // destructors, it would outlive the unlink below.
    inner_.reset();
    ::unlink(path_.c_str());
  }
  SpooledDocument(const SpooledDocument&) = delete;
  SpooledDocument& operator=(const SpooledDocument&) = delete;
  std::unique_ptr<ImageSource> NextPage(std::string* error) override { return inner_->NextPage(error); }

 private:
  std::unique_ptr<Document> inner_;
  std::string path_;
};

// Copies `head` and the rest of `f` into a new temporary file.
bool Spool(std::FILE* f, const std::string& head, std::string* path, std::string* error) {
  const char* dir = std::getenv("TMPDIR");
  // mkstemp writes the chosen characters over the X's in place, so afterwards `name` is the real
  // path. An empty TMPDIR counts as unset.
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/inkband-input-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = "standard input: can't make a temporary file in " + name.substr(0, name.rfind('/')) + ": " +
             std::strerror(errno);
    return false;
  }
  // The sniffed bytes have already been taken from `f`, and a pipe can't be rewound, so they are
  // written first.
  bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  char buf[65536];
  size_t n = 0;
  while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) ok = ::write(fd, buf, n) == static_cast<ssize_t>(n);
  // Kept now because close and unlink may change errno before the message is made.
  const int saved = errno;
  // close stands first so that it runs even after a failed write, and its own failure counts too.
  // ferror tells a read error from the end of input, since fread returns 0 for both.
  ok = ::close(fd) == 0 && ok && !std::ferror(f);
  if (!ok) {
    ::unlink(name.c_str());
    *error = std::string("standard input: can't copy it to a temporary file: ") + std::strerror(saved);
    return false;
  }
  *path = name;
  return true;
}
#else
const char* TypeName(Type t) {
  switch (t) {
    case Type::kPng: return "PNG";
    case Type::kJpeg: return "JPEG";
    case Type::kTiff: return "TIFF";
    case Type::kWebp: return "WebP";
    case Type::kPdf: return "PDF";
    default: return "this";
  }
}

// Reads everything of `f` after `head` into `out`.
bool ReadAll(std::FILE* f, std::string* out) {
  // Appends, so the caller puts `head` in `out` beforehand.
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  return !std::ferror(f);
}

#endif

}  // namespace

namespace input {

// Walks the chunks by absolute offset through `read` until it meets pHYs. The outputs mean
// something only when it returns true: the range test at the end can fail after they are set.
bool PngResolution(const std::function<bool(int64_t at, uint8_t* out, size_t n)>& read, int* dpiX, int* dpiY) {
  // Each byte is widened before its shift; as a plain int, a first byte of 128 or more would
  // overflow at << 24.
  auto be32 = [](const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; };
  int64_t at = 8;  // past the signature
  // Bounds the walk through a file made of very many small chunks.
  for (int chunks = 0; chunks < 1000; ++chunks) {
    uint8_t head[8];
    if (!read(at, head, 8)) return false;
    const uint32_t length = be32(head);
    // pHYs has to come before the image data, so the first IDAT ends the search.
    if (std::memcmp(head + 4, "IDAT", 4) == 0 || length > (1u << 30)) return false;
    if (std::memcmp(head + 4, "pHYs", 4) == 0 && length == 9) {
      uint8_t d[9];
      if (!read(at + 8, d, 9) || d[8] != 1) return false;  // unit 1: per metre
      // Pixels per metre to dots per inch, rounded: ppm * 0.0254.
      *dpiX = static_cast<int>((uint64_t{be32(d)} * 254 + 5000) / 10000);
      *dpiY = static_cast<int>((uint64_t{be32(d + 4)} * 254 + 5000) / 10000);
      // 2835 per metre gives (720090 + 5000) / 10000 = 72. A density of 1 rounds to 0 and is
      // refused here.
      return *dpiX > 0 && *dpiY > 0 && *dpiX <= 100000 && *dpiY <= 100000;
    }
    // Length, type and CRC take 4 bytes each around the data: a 13-byte IHDR at 8 puts the next
    // chunk at 33.
    at += int64_t{length} + 12;
  }
  return false;
}

}  // namespace input

bool RenderHasSystemInputs() {
#if defined(INKBAND_RENDER_SYSTEM_INPUTS)
  return true;
#else
  return false;
#endif
}

std::unique_ptr<Document> OpenDocument(const std::string& path, const InputLimits& limits, std::string* error) {
  return OpenDocument(path, limits, InputOptions{}, error);
}

std::unique_ptr<Document> OpenDocument(const std::string& path, const InputLimits& limits,
                                       [[maybe_unused]] const InputOptions& options, std::string* error) {
  error->clear();
  const bool fromStdin = path == "-";
  const std::string name = fromStdin ? "standard input" : path;
  std::error_code ec;
  // Tested before fopen, which on some systems opens a folder and fails only at the first read.
  // With `ec` a missing path gives false instead of throwing, and fopen then reports it.
  if (!fromStdin && std::filesystem::is_directory(path, ec)) {
    *error = path + ": is a folder, not a file";
    return nullptr;
  }
  File file(fromStdin ? stdin : std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
#if defined(_WIN32)
  // Must precede the first read: text mode would alter line ends and stop at a 0x1A byte, which
  // the PNG signature contains.
  if (fromStdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string head(kSniffBytes, '\0');
  // Cut to what was really read, since Sniff relies on the size.
  head.resize(std::fread(head.data(), 1, kSniffBytes, file.get()));
  // Tested before emptiness, or a failed read would be reported as an empty file.
  if (std::ferror(file.get())) {
    *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  if (head.empty()) {
    *error = name + ": the file is empty";
    return nullptr;
  }
  const Type type = Sniff(head);
  if (type == Type::kUnknown) {
    *error = name + ": not an image or document that is read here (" +
             (RenderHasSystemInputs() ? "PNM, PAM, PNG, JPEG, TIFF, WebP or PDF" : "PNM, PAM or PNG") + ")";
    return nullptr;
  }
  if (type == Type::kPnm) {
    // Stays -1 where the length isn't known: standard input, named pipes and the like.
    int64_t size = -1;
    if (!fromStdin && std::filesystem::is_regular_file(path, ec)) {
      const auto s = std::filesystem::file_size(path, ec);
      if (!ec) size = static_cast<int64_t>(s);
    }
    // release() hands the FILE over, so `file` doesn't close it on return. `head` goes along
    // because those bytes are already consumed.
    auto stream = std::make_shared<ByteStream>(file.release(), !fromStdin, head);
    return input::OpenPnm(std::move(stream), name, size, limits);
  }

#if defined(INKBAND_RENDER_SYSTEM_INPUTS)
  std::string source = path;
  // On success `source` is the temporary path, while `name` still says "standard input".
  if (fromStdin && !Spool(file.get(), head, &source, error)) return nullptr;
  file.reset();
  std::unique_ptr<Document> doc;
  switch (type) {
    case Type::kPng: doc = input::OpenVips(source, name, input::VipsKind::kPng, limits, error, options.intent); break;
    case Type::kJpeg: doc = input::OpenVips(source, name, input::VipsKind::kJpeg, limits, error, options.intent); break;
    case Type::kTiff: doc = input::OpenVips(source, name, input::VipsKind::kTiff, limits, error, options.intent); break;
    case Type::kWebp: doc = input::OpenVips(source, name, input::VipsKind::kWebp, limits, error, options.intent); break;
    case Type::kPdf: doc = input::OpenPdf(source, name, limits, error, options.intent); break;
    default: break;
  }
  if (fromStdin) {
    // No SpooledDocument exists yet to remove the copy, so it is removed here.
    if (doc == nullptr) {
      ::unlink(source.c_str());
      return nullptr;
    }
    return std::make_unique<SpooledDocument>(std::move(doc), source);
  }
  return doc;
#else
  if (type == Type::kPng) {
    // Stays empty for a named file; for standard input it holds the whole PNG, as `path` is then
    // only "-".
    std::string bytes;
    if (fromStdin) {
      bytes = head;
      if (!ReadAll(file.get(), &bytes)) {
        *error = name + ": " + std::strerror(errno);
        return nullptr;
      }
    }
    file.reset();
    return input::OpenBuiltinPng(path, name, bytes, limits, error);
  }
  *error = name + ": " + TypeName(type) + " files are read only where the system's image libraries are (the Linux build)";
  return nullptr;
#endif
}

}  // namespace inkband::render
