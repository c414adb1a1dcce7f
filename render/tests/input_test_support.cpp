/*
 * Moves test data between files, memory and the reader under test. ReadPages drives the reader as
 * a caller would: it opens a document, asks for pages until none is left, and copies each one's
 * properties and pixels into a Page. MemorySource stands at the other end, serving ready pixels
 * through the same ImageSource interface, with a failure at a chosen row if wanted. Pattern
 * supplies repeatable pixels for either side.
 */
#include "input_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace input_test {

// ASSERT_TRUE leaves only this function: after a failed write the test is marked as failed, but
// the caller runs on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

// A file that can't be opened gives an empty string and no test failure.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ReadPages(const std::string& path, std::vector<Page>* pages, std::string* error, const rn::InputLimits& limits) {
  pages->clear();
  std::unique_ptr<rn::Document> doc = rn::OpenDocument(path, limits, error);
  if (doc == nullptr) return false;
  while (true) {
    std::unique_ptr<rn::ImageSource> src = doc->NextPage(error);
    // Null with an empty error is the end of the document, null with a message a failure. Pages
    // already decoded stay in `pages` either way.
    if (src == nullptr) return error->empty();
    Page p;
    p.width = src->Width();
    p.height = src->Height();
    p.format = src->Format();
    p.dpiX = src->DpiX();
    p.dpiY = src->DpiY();
    p.sampleBits = src->SampleBits();
    // A byte that ReadRows leaves unwritten keeps 0xA5 and so shows up in a comparison, where zero
    // could pass for black.
    p.pixels.assign(static_cast<size_t>(p.width) * p.height * rn::Channels(p.format), 0xA5);
    if (!src->ReadRows(p.height, p.pixels.data(), error)) return false;
    pages->push_back(std::move(p));
  }
}

// `next_` carries on from call to call, while `out` is filled from its start each time. On failure
// the rows before it are already copied and `next_` stays put, so another call fails the same way:
// with failAt 2, asking for 3 rows copies rows 0 and 1 and leaves rowsRead() at 2. The default
// failAt of -1 never matches a row.
bool MemorySource::ReadRows(int count, uint8_t* out, std::string* error) {
  const size_t row = static_cast<size_t>(width_) * rn::Channels(format_);
  for (int i = 0; i < count; ++i, ++next_) {
    if (next_ >= height_ || next_ == failAt_) {
      *error = next_ == failAt_ ? "truncated at row " + std::to_string(next_) : "read past the end";
      return false;
    }
    std::memcpy(out + row * i, pixels_.data() + row * next_, row);
  }
  return true;
}

// The bytes depend only on the index, so a second call with the same sizes gives the expected
// pixels again. Index 7 gives 259 + 1 = 260, kept as 4.
Bytes Pattern(int width, int height, int channels) {
  Bytes b(static_cast<size_t>(width) * height * channels);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
  return b;
}

}  // namespace input_test
