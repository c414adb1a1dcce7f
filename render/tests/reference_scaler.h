// The first scaler of the page drawing, kept as it was (one source row and
// one row of sums, a division per sample) as the reference that the
// drawing's tests and the render benchmark compare the library's scaler
// with: rows [y0, y1) of a width x height image of `channels` samples a
// pixel scaled to dw x dh, columns [x0, x1) of them, by area averaging in
// integers. `readRow(out)` gives the source's next row.
//
// An axis enlarged more than 1.5 times is interpolated linearly, as the
// library does it (weights in 1/4096ths, each destination pixel at source
// position (i + 1/2) * S / D - 1/2, the edge pixel alone beyond the
// first and last centres): across each source row first, rounded to 8
// bits, then between two such rows.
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
      : sw_(width), sh_(height), ch_(channels), dw_(dw), dh_(dh), y_(y0), x0_(x0), outWidth_(x1 - x0),
        read_(std::move(read)) {
    lerpX_ = dw_ * 2 > int64_t{sw_} * 3;
    lerpY_ = dh_ * 2 > int64_t{sh_} * 3;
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
    if (lerpY_) {
      int64_t j = 0, w1 = 0;
      Position(sh_, dh_, y_++, &j, &w1);
      const uint8_t* a = Row(j);
      if (w1 == 0) {
        std::memcpy(out, a, cache_.size());
        return;
      }
      const uint8_t* b = Row(j + 1);
      a = Row(j);
      for (size_t k = 0; k < cache_.size(); ++k) {
        out[k] = static_cast<uint8_t>((a[k] * (4096 - w1) + b[k] * w1 + 2048) / 4096);
      }
      return;
    }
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
  // Interpolated pixel i of s -> d: source pixel j, and w1 / 4096 of pixel
  // j + 1 with it.
  static void Position(int64_t s, int64_t d, int64_t i, int64_t* j, int64_t* w1) {
    const int64_t num = (2 * i + 1) * s - d;  // in 1 / (2d) of a source pixel
    *j = 0;
    *w1 = 0;
    if (num <= 0) return;
    *j = num / (2 * d);
    if (*j >= s - 1) {
      *j = s - 1;
      return;
    }
    *w1 = ((num - *j * 2 * d) * 4096 + d) / (2 * d);
    if (*w1 == 4096) {
      ++*j;
      *w1 = 0;
    }
  }

  // Scaled row j, from the last two made (rows are asked for in order).
  const uint8_t* Row(int64_t j) {
    if (cached_ != j && previousIndex_ != j) Across(static_cast<int>(j));
    return cached_ == j ? cache_.data() : previous_.data();
  }

  void Across(int j) {
    if (cached_ == j) return;
    previous_ = cache_;
    previousIndex_ = cached_;
    while (nextSource_ <= j) {
      read_(sourceRow_.data());
      ++nextSource_;
    }
    cached_ = j;
    const uint8_t* in = sourceRow_.data();
    uint8_t* out = cache_.data();
    if (lerpX_) {
      for (int i = 0; i < outWidth_; ++i) {
        int64_t p = 0, w1 = 0;
        Position(sw_, dw_, x0_ + i, &p, &w1);
        for (int c = 0; c < ch_; ++c) {
          const int64_t a = in[p * ch_ + c], b = w1 > 0 ? in[(p + 1) * ch_ + c] : 0;
          *out++ = static_cast<uint8_t>((a * (4096 - w1) + b * w1 + 2048) / 4096);
        }
      }
      return;
    }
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
  int x0_, outWidth_;
  bool lerpX_ = false, lerpY_ = false;
  ReadRow read_;
  std::vector<int32_t> start_, taps_, offset_, weight_;
  std::vector<uint8_t> sourceRow_, cache_, previous_;
  std::vector<int32_t> sums_;
  int cached_ = -1, previousIndex_ = -1, nextSource_ = 0;
};

}  // namespace inkband::render::reference
