// Reads the parameters of a fuzz run from the input bytes, front to back.
//
// Every reader takes exactly the bytes its type names (U16 two, U32 four,
// little-endian) and returns zeros for the bytes past the end, so an input
// cut short still decodes to a complete, deterministic run. Header-only: the
// fuzz targets, their replay builds and the helper's own tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inkband_fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  size_t consumed() const { return pos_ < size_ ? pos_ : size_; }

  // One byte; 0 past the end.
  uint8_t Byte() {
    if (pos_ >= size_) {
      ++pos_;
      return 0;
    }
    return data_[pos_++];
  }

  uint16_t U16() {
    const auto lo = static_cast<uint16_t>(Byte());
    const auto hi = static_cast<uint16_t>(Byte());
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  uint32_t U32() {
    const uint32_t lo = U16();
    const uint32_t hi = U16();
    return lo | (hi << 16);
  }

  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }

  // A value in lo .. hi (inclusive; lo <= hi), from as many bytes as the
  // span needs: one for spans up to 256 values, two up to 65,536, else four.
  int64_t Range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    uint64_t raw;
    if (span <= 0x100) {
      raw = Byte();
    } else if (span <= 0x10000) {
      raw = U16();
    } else {
      raw = U32();
    }
    return lo + static_cast<int64_t>(raw % span);
  }

  // `n` bytes, zero-padded past the end.
  std::vector<uint8_t> Take(size_t n) {
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n; ++i) out[i] = Byte();
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small deterministic generator for bulk bytes (line contents), seeded
// from the input so that long lines cost only a few input bytes.
class XorShift {
 public:
  explicit XorShift(uint32_t seed) : state_(seed != 0 ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint8_t NextByte() { return static_cast<uint8_t>(Next() >> 24); }

 private:
  uint32_t state_;
};

}  // namespace inkband_fuzz
