// Void-and-cluster on a torus, integer energies.
#include "tools/void_and_cluster.h"

#include <cmath>

namespace inkband::render::tools {

namespace {

constexpr double kSigma = 1.5;
constexpr double kKernelScale = 65536.0;
// Dots of the random start, as a fraction of the cells.
constexpr int kStartDivisor = 10;

class Field {
 public:
  explicit Field(int size) : n_(size), mask_(size - 1), cells_(size * size) {
    kernel_.resize(static_cast<size_t>(cells_));
    for (int dy = 0; dy < n_; ++dy) {
      for (int dx = 0; dx < n_; ++dx) {
        const int ex = dx <= n_ / 2 ? dx : n_ - dx, ey = dy <= n_ / 2 ? dy : n_ - dy;
        const double g = std::exp(-(ex * ex + ey * ey) / (2 * kSigma * kSigma));
        kernel_[static_cast<size_t>(dy * n_ + dx)] = static_cast<int64_t>(std::lround(g * kKernelScale));
      }
    }
    energy_.assign(static_cast<size_t>(cells_), 0);
    dots_.assign(static_cast<size_t>(cells_), 0);
  }

  void Set(int cell, bool dot) {
    if ((dots_[static_cast<size_t>(cell)] != 0) == dot) return;
    dots_[static_cast<size_t>(cell)] = dot ? 1 : 0;
    const int cx = cell & mask_, cy = cell / n_;
    const int64_t sign = dot ? 1 : -1;
    for (int y = 0; y < n_; ++y) {
      const int ky = ((y - cy) & mask_) * n_;
      int64_t* row = energy_.data() + y * n_;
      for (int x = 0; x < n_; ++x) row[x] += sign * kernel_[static_cast<size_t>(ky + ((x - cx) & mask_))];
    }
  }
  bool Dot(int cell) const { return dots_[static_cast<size_t>(cell)] != 0; }

  // The dot with the highest energy, or the empty cell with the lowest.
  int TightestCluster() const {
    int best = -1;
    for (int i = 0; i < cells_; ++i) {
      if (dots_[static_cast<size_t>(i)] && (best < 0 || energy_[static_cast<size_t>(i)] > energy_[static_cast<size_t>(best)])) best = i;
    }
    return best;
  }
  int LargestVoid() const {
    int best = -1;
    for (int i = 0; i < cells_; ++i) {
      if (!dots_[static_cast<size_t>(i)] && (best < 0 || energy_[static_cast<size_t>(i)] < energy_[static_cast<size_t>(best)])) best = i;
    }
    return best;
  }
  int cells() const { return cells_; }

 private:
  int n_, mask_, cells_;
  std::vector<int64_t> kernel_;
  std::vector<int64_t> energy_;
  std::vector<uint8_t> dots_;
};

uint32_t Next(uint32_t* s) {
  uint32_t x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *s = x;
  return x;
}

}  // namespace

std::vector<uint16_t> VoidAndCluster(int size, uint32_t seed) {
  Field start(size);
  const int cells = start.cells();
  uint32_t state = seed != 0 ? seed : 1;
  int ones = 0;
  while (ones < cells / kStartDivisor) {
    const int cell = static_cast<int>(Next(&state) % static_cast<uint32_t>(cells));
    if (!start.Dot(cell)) {
      start.Set(cell, true);
      ++ones;
    }
  }
  // Swap cluster and void until the void found is the dot just removed.
  for (;;) {
    const int cluster = start.TightestCluster();
    start.Set(cluster, false);
    const int hole = start.LargestVoid();
    start.Set(hole, true);
    if (hole == cluster) break;
  }

  std::vector<uint16_t> rank(static_cast<size_t>(cells), 0);
  // Ranks below the start: remove the tightest clusters.
  Field down = start;
  for (int r = ones - 1; r >= 0; --r) {
    const int cluster = down.TightestCluster();
    down.Set(cluster, false);
    rank[static_cast<size_t>(cluster)] = static_cast<uint16_t>(r);
  }
  // Ranks above it: fill the largest voids. Past half full this is the
  // tightest cluster of empty cells of the inverted pattern: the kernel sums
  // to the same total at every cell, so the energy of the empty cells is that
  // total less the energy of the dots.
  Field up = start;
  for (int r = ones; r < cells; ++r) {
    const int hole = up.LargestVoid();
    up.Set(hole, true);
    rank[static_cast<size_t>(hole)] = static_cast<uint16_t>(r);
  }
  return rank;
}

}  // namespace inkband::render::tools
