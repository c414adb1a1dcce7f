/*
 * Collects a page's bytes in memory and, once a write would pass the memory limit, sends that
 * write and the later ones to a temporary file. Commit replays the memory part and then the file
 * part to the output descriptor, and Discard drops both. Either call leaves the object empty and
 * ready for the next page.
 */
#include "page_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "temp_file.h"

namespace inkband::filter {

PageOutput::PageOutput(int fd, size_t memoryLimit) : fd_(fd), memoryLimit_(memoryLimit) {}

// Bytes not committed by now are lost; the output descriptor is left open.
PageOutput::~PageOutput() {
  if (spill_) fclose(spill_);
}

bool PageOutput::Write(const uint8_t* data, size_t length, std::string* error) {
  // The write that would cross the limit goes whole into the file. With a limit of 16777216 and
  // 16777000 bytes held, a write of 1000 opens the file and held_ stays as it is. From then on
  // spill_ is set and nothing more is added to held_, which keeps the two parts in order.
  if (!spill_ && held_.size() + length > memoryLimit_) {
    const std::string dir = temp_file::Folder();
    const int fd = temp_file::MakeUnlinked(dir, "rastertoinkband");
    if (fd < 0) {
      *error = "cannot make a temporary file in " + dir + ": " + strerror(errno);
      return false;
    }
    spill_ = fdopen(fd, "w+b");
    if (!spill_) {
      // A failed fdopen does not take over the descriptor, so it is closed here; after success
      // fclose closes it.
      close(fd);
      *error = std::string("cannot open a temporary file: ") + strerror(errno);
      return false;
    }
    spilled_ = 0;
  }
  if (spill_) {
    if (fwrite(data, 1, length, spill_) != length) {
      *error = std::string("cannot write the temporary file: ") + strerror(errno);
      return false;
    }
    spilled_ += static_cast<int64_t>(length);
    return true;
  }
  held_.insert(held_.end(), data, data + length);
  return true;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and it retries
// when a signal interrupts the call. committed_ grows with each piece and so also counts the bytes
// sent before a failure.
bool PageOutput::WriteOut(const uint8_t* data, size_t length, std::string* error) {
  while (length > 0) {
    ssize_t n = write(fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot write the printer stream: ") + (n < 0 ? strerror(errno) : "nothing written");
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
    committed_ += n;
  }
  return true;
}

// On failure part of the page may already be out, and the rest is dropped all the same: a second
// call does not resume it.
bool PageOutput::Commit(std::string* error) {
  bool ok = WriteOut(held_.data(), held_.size(), error);
  held_.clear();
  if (ok && spill_) {
    // The page went over the memory limit: the bytes held in memory came
    // first, the temporary file holds the rest.
    if (fflush(spill_) != 0 || fseek(spill_, 0, SEEK_SET) != 0) {
      *error = std::string("cannot read the temporary file back: ") + strerror(errno);
      ok = false;
    }
    std::vector<uint8_t> chunk(size_t{1} << 20);
    for (int64_t left = spilled_; ok && left > 0;) {
      size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      if (fread(chunk.data(), 1, want, spill_) != want) {
        *error = "cannot read the temporary file back";
        ok = false;
        break;
      }
      ok = WriteOut(chunk.data(), want, error);
      left -= static_cast<int64_t>(want);
    }
  }
  Discard();
  return ok;
}

void PageOutput::Discard() {
  held_.clear();
  if (spill_) {
    fclose(spill_);
    spill_ = nullptr;
  }
  spilled_ = 0;
}

}  // namespace inkband::filter
