// Chooses where each plane reads the blue-noise array, so that the dots of
// any two planes fall on the same pixel as often as chance says: plane 0
// reads it at (0, 0); each further plane takes, among all offsets, the one
// whose largest relative deviation of the co-located fraction from a * b,
// over a grid of coverage pairs (a, b) and over every plane chosen before,
// is least. Prints the table of halftone.cpp.
//   inkband_choose_plane_offsets
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "data/blue_noise.h"

int main() {
  using namespace inkband::render;
  constexpr int kN = data::kBlueNoiseSize, kCells = kN * kN, kPlanes = 6;
  const int coverages[] = {26, 38, 51, 64, 96, 128, 160, 191, 217, 240};
  // Candidates on a grid of kStep cells, which keeps the search to seconds.
  constexpr int kStep = 4;
  // Dot of a cell at amount a (two levels): threshold below a.
  auto dot = [](int x, int y, int a) {
    return data::kBlueNoise[(y & (kN - 1)) * kN + (x & (kN - 1))] * 255 / kCells < a;
  };
  std::vector<std::pair<int, int>> chosen = {{0, 0}};
  for (int plane = 1; plane < kPlanes; ++plane) {
    double bestCost = 1e9;
    std::pair<int, int> best{0, 0};
    for (int dy = 0; dy < kN; dy += kStep) {
      for (int dx = 0; dx < kN; dx += kStep) {
        double cost = 0;
        for (const auto& [ox, oy] : chosen) {
          if (ox == dx && oy == dy) cost = 1e9;
          for (int a : coverages) {
            for (int b : coverages) {
              int both = 0, na = 0, nb = 0;
              for (int y = 0; y < kN; ++y) {
                for (int x = 0; x < kN; ++x) {
                  const bool da = dot(x + ox, y + oy, a), db = dot(x + dx, y + dy, b);
                  both += da && db;
                  na += da;
                  nb += db;
                }
              }
              const double expected = double(na) * nb / kCells;
              cost = std::max(cost, std::fabs(both - expected) / expected);
            }
          }
          if (cost >= bestCost) break;
        }
        if (cost < bestCost) {
          bestCost = cost;
          best = {dx, dy};
        }
      }
    }
    chosen.push_back(best);
    std::fprintf(stderr, "plane %d: (%d, %d), largest deviation %.3f\n", plane, best.first, best.second, bestCost);
  }
  for (const auto& [x, y] : chosen) std::printf("  {%2d, %2d},\n", x, y);
  return 0;
}
