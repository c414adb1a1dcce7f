// Void-and-cluster: a blue-noise threshold array, every rank from 0 to
// size * size - 1 once, its dots of every coverage spread evenly and without
// low-frequency structure.
//
// The method: a binary pattern's energy at a cell is the sum over its dots
// of a Gaussian of their toroidal distance (sigma 1.5 cells). Starting from
// a few random dots, the dot in the tightest cluster (highest energy) and
// the emptiest void (lowest energy) are swapped until that changes
// nothing. Ranks then come from removing the tightest clusters one by one
// (ranks below the start), and from filling the largest voids one by one
// (ranks above it).
//
// Energies are integers (the kernel is rounded to 1/65536 once), ties go to
// the lowest cell index and the random start comes from a fixed xorshift
// generator, so every build makes the same array.
#pragma once

#include <cstdint>
#include <vector>

namespace inkband::render::tools {

// The ranks, row by row; size must be a power of two from 8 to 256.
std::vector<uint16_t> VoidAndCluster(int size, uint32_t seed);

}  // namespace inkband::render::tools
