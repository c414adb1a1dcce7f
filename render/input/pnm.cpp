// A strict reader of PNM (P1 to P6) and PAM (P7) images, plain and raw, 1
// to 16 bits. Every header field is checked, the size against the limits
// before any pixel, every sample against the maxval; a page whose data ends
// early is an error, and no row is handed on before it was read whole.
// Several images one after another (a multi-page stream, as Ghostscript
// writes) are the pages of one document.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "input/input.h"

namespace inkband::render {

// With an optionPrefix of "--" and the name max-pixels this gives "(limit max-pixels; raise it
// with --max-pixels=N)". With an empty prefix only the limit is named, since there is no option to
// point the user to.
std::string LimitNote(const InputLimits& limits, const char* name) {
  if (limits.optionPrefix.empty()) return std::string("(limit ") + name + ")";
  return std::string("(limit ") + name + "; raise it with " + limits.optionPrefix + name + "=N)";
}

}  // namespace inkband::render

namespace inkband::render::input {

// --- The byte stream -------------------------------------------------------

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

// The prefix becomes the first buffer, so its bytes are served before the file is touched. The
// destructor closes the file only when `owned` is set; otherwise the caller keeps that duty.
ByteStream::ByteStream(std::FILE* file, bool owned, std::string prefix)
    : file_(file), owned_(owned), buffer_(std::move(prefix)) {}

ByteStream::ByteStream(Source source) : file_(nullptr), owned_(false), source_(std::move(source)) {}

ByteStream::~ByteStream() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

// Makes sure at least one unread byte is in the buffer. False means the end of the data or a read
// error, which ReadError() tells apart. The buffer is replaced only once it is used up, so no
// unread byte is lost.
bool ByteStream::Fill() {
  if (next_ < buffer_.size()) return true;
  // After a read error the source is not asked again, so the error stays in force for later calls.
  if ((file_ == nullptr && !source_) || readError_) return false;
  buffer_.resize(kBufferSize);
  size_t got = 0;
  if (source_) {
    bool failed = false;
    got = source_(buffer_.data(), kBufferSize, &failed);
    // A failure counts only when no bytes came with it. Bytes delivered before a failure are still
    // served.
    if (got == 0 && failed) readError_ = true;
  } else {
    got = std::fread(buffer_.data(), 1, kBufferSize, file_);
    if (got == 0 && std::ferror(file_)) readError_ = true;
  }
  // The buffer was grown to full size as room to write into. Cutting it to what arrived keeps
  // stale bytes out, because Fill() and Read() take buffer_.size() as the end of the valid data.
  buffer_.resize(got);
  next_ = 0;
  return got > 0;
}

// The cast to uint8_t matters: where char is signed, a byte 0xFF would otherwise come out as -1
// and look like the end of the data.
int ByteStream::Peek() { return Fill() ? static_cast<uint8_t>(buffer_[next_]) : -1; }

int ByteStream::Get() {
  if (!Fill()) return -1;
  // position_ counts bytes handed out, not bytes buffered, and Peek() leaves it alone. NextPage()
  // relies on this when it works out how much of the file is left for the pixels.
  ++position_;
  return static_cast<uint8_t>(buffer_[next_++]);
}

// Copies across as many buffers as it takes: 100,000 bytes from a full 65,536-byte buffer come as
// 65,536 and then 34,464. A count below n means the data ended or a read failed, so callers must
// compare it with what they asked for.
size_t ByteStream::Read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n && Fill()) {
    const size_t take = std::min(n - done, buffer_.size() - next_);
    std::memcpy(out + done, buffer_.data() + next_, take);
    next_ += take;
    done += take;
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

bool CheckImageSize(const std::string& name, int64_t width, int64_t height, const InputLimits& limits,
                    std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = name + ": the image is " + Grouped(width) + " x " + Grouped(height) + " pixels; there is nothing to print";
    return false;
  }
  // The sides are tested first, so the product is formed only when both are within maxSide. PNM
  // headers also cap each side at 2^30, which keeps the product well inside 64 bits.
  if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels) {
    *error = name + ": the image is " + Grouped(width) + " x " + Grouped(height) + " pixels, more than the " +
             Grouped(limits.maxSide) + " pixels a side and " + Grouped(limits.maxPixels) +
             " pixels in all that are read " + LimitNote(limits, "max-pixels");
    return false;
  }
  return true;
}

// The need is rounded up to whole MiB and the limit down, so a refusal never shows two equal
// numbers: one byte over a limit of 256 MiB reads as 257 against 256.
bool CheckDecodeMemory(const std::string& name, const std::string& what, int64_t bytes, const InputLimits& limits,
                       std::string* error) {
  if (bytes <= limits.maxDecodeBytes) return true;
  *error = name + ": " + what + " must be decoded whole, in " + Grouped((bytes + (1 << 20) - 1) >> 20) +
           " MiB, more than the " + Grouped(limits.maxDecodeBytes >> 20) + " MiB a decoder may hold " +
           LimitNote(limits, "max-decode-memory");
  return false;
}

namespace {

// --- Headers ---------------------------------------------------------------

constexpr int kMaxHeaderBytes = 4096;
constexpr uint32_t kMaxNumber = 1u << 30;  // far above any accepted size or maxval

struct Header {
  int magic = 0;  // 1 to 7
  int64_t width = 0, height = 0;
  uint32_t maxval = 1;
  SampleKind kind = SampleKind::kGrey;
  bool blackIsOne = false;  // P1 and P4: 1 is black
  bool plain = false;       // P1 to P3: decimal numbers
  int samples() const { return SamplesOf(kind); }
  int bytesPerSample() const { return maxval > 255 ? 2 : 1; }
  // The size of one raw row in the stream. P4 packs eight pixels to a byte and pads each row to a
  // whole byte, so a width of 10 takes 2 bytes. A P6 row of 10 pixels takes 30 bytes at maxval 255
  // and 60 above it.
  int64_t rowBytes() const {
    if (magic == 4) return (width + 7) / 8;
    return width * samples() * bytesPerSample();
  }
};

// Parses one header from the shared stream and leaves the stream at the first byte of the raster.
// The methods return false with the reason in the caller's error string, and a new reader is made
// for each page, so each header has its own byte budget.
class HeaderReader {
 public:
  HeaderReader(ByteStream& s, const std::string& name, std::string* error) : s_(s), name_(name), error_(error) {}

  bool Fail(const std::string& what) {
    *error_ = name_ + ": not a valid PNM/PAM image: " + what;
    return false;
  }
  int Get() {
    // -2 means the header used up its budget, while -1 from the stream means the data ended. Both
    // are negative, so loops that look for a digit or whitespace stop on either, and the callers
    // then pick the message.
    if (++used_ > kMaxHeaderBytes) return -2;
    return s_.Get();
  }
  static bool Space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  // Whitespace and comments, then a decimal number and the one character
  // after it, which must be whitespace (or a comment).
  bool Number(const char* field, uint32_t* value, int* after) {
    int c = Get();
    while (Space(c) || c == '#') {
      if (c == '#') {
        while (c >= 0 && c != '\n' && c != '\r') c = Get();
      }
      c = Get();
    }
    if (c == -2) return Fail("header longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
    if (c < '0' || c > '9') return Fail(std::string("no ") + field + (c < 0 ? " before the end of the data" : ""));
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      // Testing after each digit keeps v small enough that the next multiplication can't overflow,
      // however many digits the field has.
      if (v > kMaxNumber) return Fail(std::string(field) + " too large");
      c = Get();
    }
    if (c == -2) return Fail("header longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
    if (c < 0) return Fail("the data ends inside the header");
    if (!Space(c) && c != '#') return Fail(std::string("stray character after the ") + field);
    *value = static_cast<uint32_t>(v);
    *after = c;
    return true;
  }

  // P1 to P6: width, height and (but for bitmaps) maxval; the raster
  // begins after exactly one whitespace character.
  bool Classic(Header* h) {
    // For P1 and P4 the maxval stays 1, as these have no such field. Row() depends on that when it
    // checks and inverts bitmap samples.
    uint32_t w = 0, hgt = 0, maxval = 1;
    int after = 0;
    if (!Number("width", &w, &after) || !Number("height", &hgt, &after)) return false;
    if (h->magic != 1 && h->magic != 4 && !Number("maxval", &maxval, &after)) return false;
    // Number() has consumed exactly one character after the digits. If that is whitespace the
    // stream stands on the first raster byte; if it is '#' the start of the raster is not known.
    if (after == '#') return Fail("a comment right after the last header field");
    h->width = w;
    h->height = hgt;
    h->maxval = maxval;
    h->plain = h->magic <= 3;
    h->kind = h->magic == 3 || h->magic == 6 ? SampleKind::kRgb : SampleKind::kGrey;
    h->blackIsOne = h->magic == 1 || h->magic == 4;
    return true;
  }

  // Only '\n' ends a line. A '\r' before it stays in the text and is trimmed by Pam(), so files
  // with CRLF line ends are read too.
  bool Line(std::string* line) {
    line->clear();
    while (true) {
      const int c = Get();
      if (c == -2) return Fail("header longer than " + std::to_string(kMaxHeaderBytes) + " bytes");
      if (c < 0) return Fail("no ENDHDR before the end of the data");
      if (c == '\n') return true;
      line->push_back(static_cast<char>(c));
    }
  }

  // P7: lines "NAME value" up to ENDHDR; WIDTH, HEIGHT, DEPTH and MAXVAL
  // exactly once each, TUPLTYPE lines joined.
  bool Pam(Header* h) {
    int c = Get();
    if (c != '\n') return Fail("P7 must be followed by a newline");
    bool seen[4] = {};
    uint32_t values[4] = {};
    const char* names[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    std::string tuple, line;
    while (true) {
      if (!Line(&line)) return false;
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos || line[start] == '#') continue;
      line = line.substr(start);
      while (!line.empty() && HeaderReader::Space(line.back())) line.pop_back();
      const size_t space = line.find_first_of(" \t");
      const std::string key = line.substr(0, space);
      // Trailing whitespace has been trimmed, so a separator in the line is always followed by
      // some other character and the inner search can't come back empty-handed.
      const std::string value =
          space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
      if (key == "ENDHDR") {
        if (!value.empty()) return Fail("text after ENDHDR");
        break;
      }
      if (key == "TUPLTYPE") {
        tuple += (tuple.empty() ? "" : " ") + value;
        continue;
      }
      // The index serves names, seen and values alike, so the three must keep the same order.
      // std::find returns the end for an unknown key, which gives 4.
      const int field = static_cast<int>(std::find(names, names + 4, key) - names);
      if (field == 4) return Fail("unknown header field '" + key.substr(0, 40) + "'");
      if (seen[field]) return Fail(key + " given twice");
      // Ten digits at most keep std::stoull from throwing, as 9,999,999,999 fits easily in 64
      // bits. The digit check also rules out the signs that std::stoull would accept.
      if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(key + " is not a decimal number");
      }
      const uint64_t v = std::stoull(value);
      if (v > kMaxNumber) return Fail(key + " too large");
      seen[field] = true;
      values[field] = static_cast<uint32_t>(v);
    }
    for (int i = 0; i < 4; ++i) {
      if (!seen[i]) return Fail(std::string("no ") + names[i]);
    }
    h->width = values[0];
    h->height = values[1];
    h->maxval = values[3];
    const uint32_t depth = values[2];
    struct Tuple {
      const char* name;
      uint32_t depth;
      SampleKind kind;
    };
    // Without a tuple type, depth 1 is grey and depth 3 RGB.
    const Tuple kTuples[] = {{"BLACKANDWHITE", 1, SampleKind::kGrey},
                             {"GRAYSCALE", 1, SampleKind::kGrey},
                             {"RGB", 3, SampleKind::kRgb},
                             {"BLACKANDWHITE_ALPHA", 2, SampleKind::kGreyAlpha},
                             {"GRAYSCALE_ALPHA", 2, SampleKind::kGreyAlpha},
                             {"RGB_ALPHA", 4, SampleKind::kRgbAlpha},
                             {"CMYK", 4, SampleKind::kCmyk},
                             {"CMYK_ALPHA", 5, SampleKind::kCmykAlpha},
                             {"", 1, SampleKind::kGrey},
                             {"", 3, SampleKind::kRgb}};
    for (const Tuple& t : kTuples) {
      // A named type matches by name alone, so that a wrong depth gets its own message: RGB with
      // depth 4 fails with "takes depth 3, not 4". The unnamed entries must match by depth as
      // well, or depth 3 would stop at the entry for depth 1.
      if (tuple == t.name && (depth == t.depth || tuple.empty() == false)) {
        if (depth != t.depth) {
          return Fail("tuple type " + tuple + " takes depth " + std::to_string(t.depth) + ", not " +
                      std::to_string(depth));
        }
        if (tuple.rfind("BLACKANDWHITE", 0) == 0 && h->maxval != 1) return Fail(tuple + " takes maxval 1");
        h->kind = t.kind;
        return true;
      }
    }
    if (tuple.empty()) return Fail("depth " + std::to_string(depth) + " without a tuple type");
    return Fail("tuple type '" + tuple.substr(0, 40) + "' is not read (GRAYSCALE, RGB, CMYK, BLACKANDWHITE, with _ALPHA)");
  }

  // A whole header. False with `error` empty: the data ended cleanly where a
  // header would begin.
  bool Read(Header* h) {
    // Peeking tells an end of the data before any header byte, which is a normal end of the
    // document, from an end inside a header, which is an error. NextPage() reads the empty error
    // string as the former.
    int c = s_.Peek();
    if (c < 0) {
      if (s_.ReadError()) return Fail("read error");
      error_->clear();
      return false;
    }
    if (Get() != 'P') return Fail("it does not begin with P1 to P7");
    c = Get();
    if (c < '1' || c > '7') return Fail("it does not begin with P1 to P7");
    h->magic = c - '0';
    if (!(h->magic == 7 ? Pam(h) : Classic(h))) return false;
    // This bound holds for all seven formats, and later code builds on it: a sample fits in two
    // bytes, and a checked value can be narrowed to uint16_t.
    if (h->maxval < 1 || h->maxval > 65535) return Fail("maxval " + std::to_string(h->maxval) + " outside 1 to 65535");
    return true;
  }

 private:
  ByteStream& s_;
  const std::string& name_;
  std::string* error_;
  int used_ = 0;
};

// --- Pages -----------------------------------------------------------------

struct State;

// Reads the rows of the current page.
class PageReader {
 public:
  PageReader(State* state, const Header& h, int page) : state_(state), h_(h), page_(page) {
    raw_.resize(static_cast<size_t>(h_.rowBytes()));
    samples_.resize(static_cast<size_t>(h_.width * h_.samples()));
  }
  const Header& header() const { return h_; }
  int page() const { return page_; }
  int RowsLeft() const { return static_cast<int>(h_.height) - row_; }
  bool Row(uint8_t* out, std::string* error);

 private:
  std::string Where() const;
  bool Truncated(std::string* error) const;
  bool PlainSample(uint32_t* v, std::string* error);
  bool OverMax(uint32_t v, std::string* error) const {
    *error = Where() + ": sample value " + std::to_string(v) + " above the maxval " + std::to_string(h_.maxval);
    return false;
  }

  State* state_;
  Header h_;
  int page_;
  int row_ = 0;
  std::vector<uint8_t> raw_;
  std::vector<uint16_t> samples_;
};

// What a document and its pages share. A page handle reads only while its
// generation is the current one: a later NextPage(), a broken page or the
// document's end spend it.
struct State {
  std::shared_ptr<ByteStream> stream;
  std::string name;
  // Negative when the size is not known. NextPage() then skips its length check, and missing data
  // shows up only when a row is read.
  int64_t fileSize = -1;
  InputLimits limits;
  int dpi = 0;
  std::function<std::string()> failureNote;
  int generation = 0;
  // Once set, NextPage() refuses to go on: after a failure the position in the stream no longer
  // marks where an image begins.
  bool broken = false;
  int pages = 0;
  // Owned here rather than by the page handle, so NextPage() can read the rest of a page whose
  // handle the caller has already dropped.
  std::unique_ptr<PageReader> current;

  std::string Fail(const std::string& message) const {
    const std::string note = failureNote ? failureNote() : std::string();
    return note.empty() ? message : message + " (" + note + ")";
  }
};

std::string PageReader::Where() const {
  return state_->name + (page_ > 1 ? " (page " + std::to_string(page_) + ")" : "") + ": row " + Grouped(row_);
}

bool PageReader::Truncated(std::string* error) const {
  *error = state_->Fail(state_->stream->ReadError()
                            ? Where() + ": read error"
                            : state_->name + (page_ > 1 ? " (page " + std::to_string(page_) + ")" : "") +
                                  ": truncated: the data ends in row " + Grouped(row_) + " of " +
                                  Grouped(h_.height));
  return false;
}

// A plain sample: whitespace, then a decimal number (P1: a single digit;
// the digits may touch).
bool PageReader::PlainSample(uint32_t* v, std::string* error) {
  ByteStream& s = *state_->stream;
  int c = s.Get();
  while (HeaderReader::Space(c)) c = s.Get();
  if (c < 0) return Truncated(error);
  if (c < '0' || c > '9') {
    *error = Where() + ": '" + std::string(1, static_cast<char>(c)) + "' where a sample value belongs";
    return false;
  }
  // A digit from 2 to 9 passes here and is refused in Row(), where the maxval of a P1 image is 1.
  if (h_.magic == 1) {
    *v = static_cast<uint32_t>(c - '0');
    return true;
  }
  uint32_t value = static_cast<uint32_t>(c - '0');
  while (value <= 65535 && s.Peek() >= '0' && s.Peek() <= '9') value = value * 10 + static_cast<uint32_t>(s.Get() - '0');
  // The loop above stops once the value exceeds 65535, so it can't overflow: 7000012 stops at
  // 70000. The check of the next character is then skipped, and Row() reports the value as above
  // the maxval.
  const int next = s.Peek();
  if (value <= 65535 && next >= 0 && !HeaderReader::Space(next)) {
    *error = Where() + ": '" + std::string(1, static_cast<char>(next)) + "' after a sample value";
    return false;
  }
  *v = value;
  return true;
}

// Reads one row in up to three steps: samples from the stream into samples_, a check against the
// maxval, and conversion into `out`. row_ moves on only after success, so an error message names
// the row that failed.
bool PageReader::Row(uint8_t* out, std::string* error) {
  const size_t n = samples_.size();
  // 8-bit samples of maxval 255 without alpha are the pixels as they
  // stand (Ghostscript's pages): read straight into the row.
  if (!h_.plain && h_.magic != 4 && h_.bytesPerSample() == 1 && h_.maxval == 255 && !h_.blackIsOne &&
      (h_.kind == SampleKind::kGrey || h_.kind == SampleKind::kRgb || h_.kind == SampleKind::kCmyk) &&
      raw_.size() == n) {
    // No sample check is needed on this path, as a byte can't exceed a maxval of 255.
    if (state_->stream->Read(out, n) != n) return Truncated(error);
    ++row_;
    return true;
  }
  if (h_.plain) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t v = 0;
      if (!PlainSample(&v, error)) return false;
      if (v > h_.maxval) return OverMax(v, error);
      samples_[i] = static_cast<uint16_t>(v);
    }
  } else {
    if (state_->stream->Read(raw_.data(), raw_.size()) != raw_.size()) return Truncated(error);
    if (h_.magic == 4) {
      // The leftmost pixel is the highest bit of its byte: x = 10 takes byte 1 and shifts it right
      // by 5. Padding bits at the end of the row are never looked at.
      for (size_t x = 0; x < n; ++x) samples_[x] = static_cast<uint16_t>(raw_[x >> 3] >> (7 - (x & 7)) & 1);
    } else if (h_.bytesPerSample() == 2) {
      // Two-byte samples are stored high byte first, so the bytes 1 and 2 make 258 whatever the
      // byte order of the machine.
      for (size_t i = 0; i < n; ++i) samples_[i] = static_cast<uint16_t>(raw_[2 * i] << 8 | raw_[2 * i + 1]);
    } else {
      for (size_t i = 0; i < n; ++i) samples_[i] = raw_[i];
    }
    if (h_.magic != 4) {
      for (size_t i = 0; i < n; ++i) {
        if (samples_[i] > h_.maxval) return OverMax(samples_[i], error);
      }
    }
  }
  // Only P1 and P4 get here, and their samples are known to be 0 or 1 by now, so 1 - v can't wrap
  // around. Afterwards 0 is black, as in the grey formats.
  if (h_.blackIsOne) {
    for (uint16_t& v : samples_) v = static_cast<uint16_t>(1 - v);
  }
  ConvertRow(samples_.data(), static_cast<int>(h_.width), h_.kind, h_.maxval, out);
  ++row_;
  return true;
}

class PnmPage : public ImageSource {
 public:
  // The parameter has been moved from, so generation_ and page_ are read through the member. That
  // works only while state_ is declared before them, since members are initialised in the order of
  // declaration.
  PnmPage(std::shared_ptr<State> state, const Header& h)
      : state_(std::move(state)), h_(h), generation_(state_->generation), page_(state_->pages) {}
  int Width() const override { return static_cast<int>(h_.width); }
  int Height() const override { return static_cast<int>(h_.height); }
  PixelFormat Format() const override { return FormatOf(h_.kind); }
  int DpiX() const override { return state_->dpi; }
  int DpiY() const override { return state_->dpi; }
  // Gives 0 where the maxval is not that of a full 1, 8 or 16-bit depth, for example 1023. A
  // maxval of 1 counts as one bit for P1, P4 and P7, but not for P2, P3, P5 or P6.
  int SampleBits() const override {
    if (h_.magic == 1 || h_.magic == 4 || (h_.magic == 7 && h_.maxval == 1)) return 1;
    return h_.maxval == 255 ? 8 : h_.maxval == 65535 ? 16 : 0;
  }

  // Reads the next `count` rows, packed without padding. On a failure partway, the rows before the
  // broken one are already in `out`, but the call as a whole fails and the page can't be read
  // further.
  bool ReadRows(int count, uint8_t* out, std::string* error) override {
    if (generation_ != state_->generation || state_->current == nullptr) {
      *error = state_->name + ": page " + std::to_string(page_) + " is no longer current";
      return false;
    }
    PageReader& reader = *state_->current;
    if (count < 0 || count > reader.RowsLeft()) {
      *error = state_->name + ": " + std::to_string(count) + " rows asked for, " + std::to_string(reader.RowsLeft()) +
               " left";
      return false;
    }
    const size_t outRow = static_cast<size_t>(h_.width) * Channels(Format());
    for (int i = 0; i < count; ++i) {
      if (!reader.Row(out + outRow * static_cast<size_t>(i), error)) {
        // Nothing more is read from a stream after a broken page.
        state_->broken = true;
        // This destroys the reader that `reader` refers to, so nothing may use it after this line.
        state_->current = nullptr;
        return false;
      }
    }
    return true;
  }

 private:
  std::shared_ptr<State> state_;
  Header h_;
  int generation_;
  int page_;
};

class PnmDocument : public Document {
 public:
  explicit PnmDocument(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // A page handle shares the state and can outlive the document. With the reader gone, its
  // ReadRows() fails with "no longer current" instead of reading on.
  ~PnmDocument() override {
    state_->current = nullptr;
    state_->broken = true;
  }
  PnmDocument(const PnmDocument&) = delete;
  PnmDocument& operator=(const PnmDocument&) = delete;

  // A null result with an empty error is the end of the document; with a message it is a failure,
  // and later calls fail too. A successful call spends the handle of the page before.
  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    State& st = *state_;
    if (st.broken) {
      *error = st.name + ": nothing after a broken page is read";
      return nullptr;
    }
    // Pass over what is left of the page before, checking it whole.
    if (st.current != nullptr && st.current->RowsLeft() > 0) {
      // The next header begins right after the last raster byte, so unread rows must be consumed
      // first. Going through Row() means a bad sample in a skipped row fails here just as it would
      // have for the caller.
      const Header& h = st.current->header();
      std::vector<uint8_t> scratch(static_cast<size_t>(h.width) * Channels(FormatOf(h.kind)));
      while (st.current->RowsLeft() > 0) {
        if (!st.current->Row(scratch.data(), error)) return Broken();
      }
    }
    // Handles given out earlier hold the old number, so they can't read rows of the new page by
    // mistake.
    ++st.generation;
    st.current = nullptr;
    ByteStream& s = *st.stream;
    // Whitespace may separate images and end the data.
    if (st.pages > 0) {
      while (HeaderReader::Space(s.Peek())) s.Get();
    }
    Header h;
    HeaderReader reader(s, st.name, error);
    if (!reader.Read(&h)) {
      // (An empty file was refused when it was opened; an empty stream
      // from Ghostscript is its producer's to judge.)
      if (error->empty()) return nullptr;
      *error = st.Fail(*error);
      return Broken();
    }
    ++st.pages;
    // Must come before the PageReader is made, as its buffers are sized from the header's width,
    // and before the dimensions are narrowed to int.
    if (!CheckImageSize(st.name, h.width, h.height, st.limits, error)) return Broken();
    // Plain images are left out because their length depends on how many digits and spaces were
    // written.
    if (!h.plain && st.fileSize >= 0) {
      // A P6 page of 100 x 50 at maxval 255 needs 300 * 50 = 15,000 bytes. What the file holds may
      // include later pages, so more than needed is no error.
      const int64_t needed = h.rowBytes() * h.height;
      const int64_t held = st.fileSize - s.Position();
      if (held < needed) {
        *error = st.name + ": truncated: the header promises " + Grouped(needed) +
                 " bytes of pixels, the file holds " + Grouped(held);
        return Broken();
      }
    }
    // The reader keeps a bare pointer to the state. That holds because the state owns the reader,
    // while the page handle below takes a shared reference.
    st.current = std::make_unique<PageReader>(&st, h, st.pages);
    return std::make_unique<PnmPage>(state_, h);
  }

 private:
  std::unique_ptr<ImageSource> Broken() {
    state_->broken = true;
    state_->current = nullptr;
    return nullptr;
  }
  std::shared_ptr<State> state_;
};

}  // namespace

// Nothing is read here, so a bad header is reported by the first NextPage() and not by this call.
std::unique_ptr<Document> OpenPnm(std::shared_ptr<ByteStream> stream, const std::string& name, int64_t fileSize,
                                  const InputLimits& limits, int dpi, std::function<std::string()> failureNote) {
  auto state = std::make_shared<State>();
  state->stream = std::move(stream);
  state->name = name;
  state->fileSize = fileSize;
  state->limits = limits;
  state->dpi = dpi;
  state->failureNote = std::move(failureNote);
  return std::make_unique<PnmDocument>(std::move(state));
}

}  // namespace inkband::render::input
