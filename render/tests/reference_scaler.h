// The first scaler of the page drawing, kept as it was (one source row and
// one row of sums, a division per sample) as the reference that the
// drawing's tests and the render benchmark compare the library's scaler
// with: rows [y0, y1) of a width x height image of `channels` samples a
// pixel scaled to dw x dh, columns [x0, x1) of them, by area averaging in
// integers. `readRow(out)` gives the source's next row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace inkband::render::reference {

class AreaScaler {
 public:
  using ReadRow = std::function<void(uint8_t* out)>;
  AreaScaler(int width, int height, int channels, int64_t dw, int64_t dh, int x0, int x1, int y0, ReadRow read)
      : sw_(width), sh_(height), ch_(channels), dw_(dw), dh_(dh), y_(y0), outWidth_(x1 - x0), read_(std::move(read)) {
    for (int i = x0; i < x1; ++i) {
      const int64_t lo = i * int64_t{sw_}, hi = (i + 1) * int64_t{sw_};
      const int64_t j0 = lo / dw_, j1 = (hi - 1) / dw_;
      start_.push_back(static_cast<int32_t>(j0));
      taps_.push_back(static_cast<int32_t>(j1 - j0 + 1));
      offset_.push_back(static_cast<int32_t>(weight_.size()));
      for (int64_t j = j0; j <= j1; ++j) {
        weight_.push_back(static_cast<int32_t>(std::min(hi, (j + 1) * dw_) - std::max(lo, j * dw_)));
      }
    }
    sourceRow_.resize(static_cast<size_t>(sw_) * ch_);
    cache_.resize(static_cast<size_t>(outWidth_) * ch_);
    sums_.resize(cache_.size());
  }

  // The next scaled row, (x1 - x0) x channels bytes.
  void Next(uint8_t* out) {
    const int64_t H = sh_;
    const int64_t j0 = y_ * H / dh_, j1 = ((y_ + 1) * H - 1) / dh_;
    ++y_;
    if (j0 == j1) {
      Across(static_cast<int>(j0));
      std::memcpy(out, cache_.data(), cache_.size());
      return;
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    const int64_t lo = (y_ - 1) * H, hi = y_ * H;
    for (int64_t j = j0; j <= j1; ++j) {
      Across(static_cast<int>(j));
      const int32_t w = static_cast<int32_t>(std::min(hi, (j + 1) * dh_) - std::max(lo, j * dh_));
      for (size_t k = 0; k < sums_.size(); ++k) sums_[k] += w * cache_[k];
    }
    const int32_t half = static_cast<int32_t>(H / 2), h = static_cast<int32_t>(H);
    for (size_t k = 0; k < sums_.size(); ++k) out[k] = static_cast<uint8_t>((sums_[k] + half) / h);
  }

 private:
  void Across(int j) {
    if (cached_ == j) return;
    while (nextSource_ <= j) {
      read_(sourceRow_.data());
      ++nextSource_;
    }
    cached_ = j;
    const uint8_t* in = sourceRow_.data();
    uint8_t* out = cache_.data();
    const int32_t S = sw_, half = S / 2;
    for (int i = 0; i < outWidth_; ++i) {
      const uint8_t* p = in + static_cast<size_t>(start_[static_cast<size_t>(i)]) * ch_;
      const int32_t* w = weight_.data() + offset_[static_cast<size_t>(i)];
      const int n = taps_[static_cast<size_t>(i)];
      for (int c = 0; c < ch_; ++c) {
        int32_t sum = 0;
        for (int t = 0; t < n; ++t) sum += w[t] * p[t * ch_ + c];
        *out++ = static_cast<uint8_t>((sum + half) / S);
      }
    }
  }

  int sw_, sh_, ch_;
  int64_t dw_, dh_, y_;
  int outWidth_;
  ReadRow read_;
  std::vector<int32_t> start_, taps_, offset_, weight_;
  std::vector<uint8_t> sourceRow_, cache_;
  std::vector<int32_t> sums_;
  int cached_ = -1, nextSource_ = 0;
};

}  // namespace inkband::render::reference
