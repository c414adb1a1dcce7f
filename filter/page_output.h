// The printer stream on its way to standard output, held back a page at a
// time: the bytes of a page reach the output only once the page is whole,
// so a raster that ends mid-page or a cancelled job never sends half a page
// as if it were complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <inkband/render.h>

namespace inkband::filter {

class PageOutput : public render::StreamSink {
 public:
  // `fd`: where committed bytes go (standard output). Beyond `memoryLimit`
  // bytes a page is kept in an unlinked temporary file in $TMPDIR.
  explicit PageOutput(int fd, size_t memoryLimit = size_t{16} << 20);
  ~PageOutput() override;
  PageOutput(const PageOutput&) = delete;
  PageOutput& operator=(const PageOutput&) = delete;

  bool Write(const uint8_t* data, size_t length, std::string* error) override;
  // Sends everything held so far to the output.
  bool Commit(std::string* error);
  // Forgets everything held since the last commit.
  void Discard();
  int64_t Committed() const { return committed_; }

 private:
  bool WriteOut(const uint8_t* data, size_t length, std::string* error);

  int fd_;
  size_t memoryLimit_;
  std::vector<uint8_t> held_;
  FILE* spill_ = nullptr;
  int64_t spilled_ = 0;
  int64_t committed_ = 0;
};

}  // namespace inkband::filter
