// The printer's inks as supplies, with estimated levels. The printer
// reports nothing back, so a level is unknown until a cartridge change is
// recorded on the printer's supplies page (with the cartridge's capacity
// in dots); from then on it is estimated from the ink of the streams sent
// since, as the stream reader counts it (a dot of level l of L counts
// l/(L-1) of a full dot). Estimates are named so in printer-supply-
// description and on the page, give the marker-supply-low (10 % or less
// left) and marker-supply-empty (nothing left) reasons, and never hold a
// job back.
//
// The recorded changes and the ink counted since are kept in
// SPOOL/inkband-supplies (mode 0600), so a restart keeps them.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ink_use.h"

namespace inkband::app {

// A cartridge's capacity where the page gives none: 1,000,000,000 full
// dots (at 600 dpi an A4 page covered whole with one ink takes about
// 35 million).
inline constexpr int64_t kDefaultInkCapacity = 1'000'000'000;
inline constexpr int64_t kMaxInkCapacity = 1'000'000'000'000;
// A level nobody knows: -2 in printer-supply's level (the printer MIB's
// convention) and in marker-levels.
inline constexpr int kLevelUnknown = -2;
// Estimates at or below this share of the capacity are "low".
inline constexpr int kLowPercent = 10;

// An ink the printer kind holds, as the conformance attributes list it.
struct SupplyInk {
  pappl_supply_color_t colour;
  const char* name;  // "Cyan", ...
};

// The printer's supplies (from the driver's status callback): its inks
// with their estimated or unknown levels, and the low and empty reasons.
void UpdateSupplies(pappl_printer_t* printer, const std::vector<SupplyInk>& inks);

// The ink of a stream the printer received `copies` times, added to the
// estimates of its cartridges changed before; the supplies it reports
// follow at once.
void AddInkSent(pappl_printer_t* printer, const inkband_reader::InkUse& use, int copies);

// The supplies page and the saved estimates (SetUpJobView calls it).
void SetUpSupplies(pappl_system_t* system, const std::string& spoolDir);

// Ink amounts are counted exactly in units of 1/kInkUnitsPerDot of a full
// dot: every level count's step 1/(L-1) (L up to 16) is a whole number of
// units.
inline constexpr int64_t kInkUnitsPerDot = 360360;
// A count of units as dots with three decimals: "12,345.667".
std::string DotsText(int64_t units);

}  // namespace inkband::app
