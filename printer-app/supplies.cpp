// Estimated ink levels: cartridge changes recorded on the printer's web
// page, the ink of every stream sent since, and what the printer reports.
#include "supplies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "job_record.h"

namespace inkband::app {
namespace {

namespace rd = inkband_reader;

constexpr int kInks = 4;  // C M Y K, as the stream reader numbers them
// These names, the keys below, Cartridges and InkOfColour share one index, so their order must
// change together. The keys are also written to the saved file and form the page's field names; a
// renamed key would make Load skip the lines saved under the old one.
constexpr const char* kInkNames[kInks] = {"Cyan", "Magenta", "Yellow", "Black"};
constexpr const char* kInkKeys[kInks] = {"cyan", "magenta", "yellow", "black"};
constexpr const char* kStateName = "inkband-supplies";
constexpr const char* kPagePath = "/inkband/supplies";

// Maps a PAPPL colour to the index used throughout, or -1 for other colours. ApplyEstimates leaves
// such supplies as they were handed in, and the page gives them no row.
int InkOfColour(pappl_supply_color_t colour) {
  switch (colour) {
    case PAPPL_SUPPLY_COLOR_CYAN:
      return 0;
    case PAPPL_SUPPLY_COLOR_MAGENTA:
      return 1;
    case PAPPL_SUPPLY_COLOR_YELLOW:
      return 2;
    case PAPPL_SUPPLY_COLOR_BLACK:
      return 3;
    default:
      return -1;
  }
}

// One cartridge since its recorded change.
struct Cartridge {
  bool recorded = false;
  time_t changed = 0;
  // Capacity is in dots but used is in units, so EstimateOf converts the capacity before it
  // compares the two.
  int64_t capacity = kDefaultInkCapacity;  // full dots
  int64_t used = 0;                        // units (kInkUnitsPerDot a dot)
};

using Cartridges = std::array<Cartridge, kInks>;

// Guards statePath, State() and Reasons(). It is not recursive: release it before calling
// RefreshSupplies or ApplyEstimates, which lock it again. Where both locks are needed, applyLock
// is taken first.
std::mutex stateLock;
std::string statePath;
// Allocated once and never freed, so a thread still running at exit does not find the map
// destroyed. Looking up an id with [] adds four unrecorded cartridges for it.
std::map<int, Cartridges>& State() {  // by printer id
  static auto* state = new std::map<int, Cartridges>;
  return *state;
}

std::map<int, pappl_preason_t>& Reasons() {  // the supply reasons set, by printer id
  static auto* reasons = new std::map<int, pappl_preason_t>;
  return *reasons;
}

// Saved whole after every change, through a new file that replaces the
// old one, readable by the server alone. Called with stateLock held.
void SaveLocked() {
  // The path is empty until SetUpSupplies has run; until then changes stay in memory.
  if (statePath.empty()) return;
  std::ostringstream out;
  out << "inkband-supplies 1\n";
  for (const auto& [printer, inks] : State())
    for (int i = 0; i < kInks; ++i) {
      const Cartridge& c = inks[static_cast<size_t>(i)];
      // Unrecorded cartridges get no line, so after a restart they come back as unknown.
      if (!c.recorded) continue;
      out << "printer " << printer << " ink " << kInkKeys[i] << " changed "
          << static_cast<long long>(c.changed) << " capacity " << c.capacity << " used " << c.used
          << "\n";
    }
  const std::string text = out.str();
  const std::string temp = statePath + ".new";
  // O_TRUNC clears what an interrupted save left behind, and O_NOFOLLOW makes the open fail if the
  // name is a symbolic link.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // The mode given to open applies just to a file it creates; a leftover one would keep its old
  // mode.
  fchmod(fd, 0600);
  // A short write counts as a failure. The fsync comes before the rename, so that after a crash
  // the final name does not stand for data that never reached the disk.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  fsync(fd) == 0;
  close(fd);
  // On failure the previous file stays in place. The change is still in memory, and the next
  // successful save includes it, since the whole state is written each time.
  if (!ok || rename(temp.c_str(), statePath.c_str()) != 0) unlink(temp.c_str());
}

// Lines that do not parse, or hold numbers out of range, are left out.
void Load() {
  // Reads into State() without locking, so the caller holds stateLock. A missing file, or another
  // first line, ends the load with nothing added.
  std::ifstream in(statePath);
  std::string line;
  if (!std::getline(in, line) || line != "inkband-supplies 1") return;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w1, w2, w3, w4, w5, key;
    int printer = 0;
    long long changed = 0, capacity = 0, used = 0;
    // A line reads like "printer 1 ink cyan changed 1700000000 capacity 1000000000 used 360360",
    // which is one full dot used. There is no upper limit on used: more than the capacity is a
    // valid state and means empty.
    if (!(words >> w1 >> printer >> w2 >> key >> w3 >> changed >> w4 >> capacity >> w5 >> used) ||
        w1 != "printer" || w2 != "ink" || w3 != "changed" || w4 != "capacity" || w5 != "used" ||
        printer < 1 || capacity < 1 || capacity > kMaxInkCapacity || used < 0)
      continue;
    for (int i = 0; i < kInks; ++i)
      if (key == kInkKeys[i]) {
        // An unknown ink key matches nothing and is dropped; of two lines for the same printer and
        // ink, the later wins.
        Cartridge& c = State()[printer][static_cast<size_t>(i)];
        c.recorded = true;
        c.changed = static_cast<time_t>(changed);
        c.capacity = capacity;
        c.used = used;
      }
  }
}

struct Estimate {
  int level = kLevelUnknown;  // percent
  bool low = false, empty = false;
  std::string description;
};

std::string When(time_t t) {
  char text[64];
  struct tm utc;
  gmtime_r(&t, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

Estimate EstimateOf(const Cartridge& c, const char* name) {
  Estimate e;
  if (!c.recorded) {
    e.description = std::string(name) +
                    " ink (level unknown: no cartridge change recorded on the printer's web page)";
    return e;
  }
  // 128 bits are needed for the percentages: the largest capacity, 10^12 dots, is about 3.6 *
  // 10^17 units and fits 64 bits, but a hundred times that does not.
  const __int128 full = static_cast<__int128>(c.capacity) * kInkUnitsPerDot;
  // Goes negative once more ink was counted than the capacity holds; that too is reported as
  // empty, at 0 %.
  const __int128 left = full - c.used;
  e.empty = left <= 0;
  // Compared without dividing, so it agrees with the rounded-up level: low means a level of 1 to
  // 10. With 10.2 % left the level is 11 and the ink is not yet low.
  e.low = !e.empty && left * 100 <= full * kLowPercent;
  // Rounded up, so that 0 % means nothing left.
  e.level = e.empty ? 0 : static_cast<int>((left * 100 + full - 1) / full);
  e.description = std::string(name) + " ink, estimated " + std::to_string(e.level) + " % left (" +
                  DotsText(c.used) + " of " + render::Grouped(c.capacity) +
                  " dots used since the change of " + When(c.changed) + ")";
  return e;
}

// The printer's supplies with the estimates of now; PAPPL is told only
// when something changed (each change is saved with its state). One
// thread at a time, so that older estimates never replace newer ones.
std::mutex applyLock;

void ApplyEstimates(pappl_printer_t* printer, std::vector<pappl_supply_t> supplies) {
  // Held to the end, across the PAPPL calls, while stateLock is held just for the short blocks
  // that touch the maps. Nothing called from here may lead back into this function.
  std::lock_guard<std::mutex> serial(applyLock);
  const int id = papplPrinterGetID(printer);
  bool low = false, empty = false;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    // A copy of one moment's counts; a printer not seen before gets an entry with all inks
    // unrecorded.
    const Cartridges inks = State()[id];
    for (pappl_supply_t& supply : supplies) {
      const int ink = InkOfColour(supply.color);
      if (ink < 0) continue;
      const Estimate e = EstimateOf(inks[static_cast<size_t>(ink)], kInkNames[ink]);
      supply.level = e.level;
      // A description too long for the field is cut here, before the comparison below, so the cut
      // alone does not make the supplies look changed.
      std::snprintf(supply.description, sizeof supply.description, "%s", e.description.c_str());
      supply.is_consumed = true;
      supply.type = PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
      low = low || e.low;
      empty = empty || e.empty;
    }
  }
  pappl_supply_t current[PAPPL_MAX_SUPPLY];
  const int count = papplPrinterGetSupplies(printer, PAPPL_MAX_SUPPLY, current);
  // Supplies are compared by position, so a different count or order counts as a change. The loop
  // stops at the first difference.
  bool same = count == static_cast<int>(supplies.size());
  for (int i = 0; same && i < count; ++i) {
    const pappl_supply_t& a = current[i];
    const pappl_supply_t& b = supplies[static_cast<size_t>(i)];
    same = a.color == b.color && a.level == b.level && a.type == b.type &&
           a.is_consumed == b.is_consumed && std::strcmp(a.description, b.description) == 0;
  }
  if (!same)
    papplPrinterSetSupplies(printer, static_cast<int>(supplies.size()), supplies.data());
  // The reasons as last set here (papplPrinterGetReasons would ask the
  // status callback, which is how this is reached).
  const pappl_preason_t want = (low ? PAPPL_PREASON_MARKER_SUPPLY_LOW : PAPPL_PREASON_NONE) |
                               (empty ? PAPPL_PREASON_MARKER_SUPPLY_EMPTY : PAPPL_PREASON_NONE);
  // The two reasons this code owns. Those not wanted are removed and others are left alone: when
  // an ink goes from low to empty, want is EMPTY and the removed set is LOW.
  const pappl_preason_t mine = PAPPL_PREASON_MARKER_SUPPLY_LOW | PAPPL_PREASON_MARKER_SUPPLY_EMPTY;
  bool apply = false;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    // emplace keeps an existing entry, so it->second is still the previous value when compared.
    // The first call for a printer applies even an empty set, which clears a low or empty reason
    // left from before.
    auto [it, added] = Reasons().emplace(id, want);
    apply = added || it->second != want;
    it->second = want;
  }
  if (apply) papplPrinterSetReasons(printer, want, mine & ~want);
}

// The supplies the printer has now, their estimates updated.
void RefreshSupplies(pappl_printer_t* printer) {
  pappl_supply_t current[PAPPL_MAX_SUPPLY];
  const int count = papplPrinterGetSupplies(printer, PAPPL_MAX_SUPPLY, current);
  // Without supplies there is nothing to re-estimate; UpdateSupplies is what first gives the
  // printer its list.
  if (count <= 0) return;
  ApplyEstimates(printer, std::vector<pappl_supply_t>(current, current + count));
}

// --- The supplies page ---------------------------------------------------------

void PageRow(pappl_client_t* client, int ink, const Cartridge& c) {
  // Writes one table row from the caller's copy, so no lock is needed. Both branches must close
  // the level cell and write the counted cell, or the columns shift.
  const Estimate e = EstimateOf(c, kInkNames[ink]);
  papplClientHTMLPrintf(client, "<tr id=\"supply-%s\"><td>%s</td><td>", kInkKeys[ink],
                        kInkNames[ink]);
  if (!c.recorded) {
    papplClientHTMLPuts(client, "unknown (no cartridge change recorded)</td><td></td>");
  } else {
    papplClientHTMLPrintf(client, "estimated %d %%%s</td><td>%s of %s dots used since %s</td>",
                          e.level, e.empty ? " (empty)" : e.low ? " (low)" : "",
                          DotsText(c.used).c_str(), render::Grouped(c.capacity).c_str(),
                          When(c.changed).c_str());
  }
  // SuppliesPage looks up these same field names, such as "change-cyan" and "capacity-cyan", when
  // the form comes back.
  papplClientHTMLPrintf(client,
                        "<td><label><input type=\"checkbox\" name=\"change-%s\"> changed</label> "
                        "capacity <input type=\"number\" name=\"capacity-%s\" min=\"1\" max=\"%lld\" "
                        "value=\"%lld\"> dots</td></tr>\n",
                        kInkKeys[ink], kInkKeys[ink], static_cast<long long>(kMaxInkCapacity),
                        static_cast<long long>(c.recorded ? c.capacity : kDefaultInkCapacity));
}

// A whole number from a form, 1 to kMaxInkCapacity.
bool CapacityOf(const char* text, int64_t* value) {
  // A field missing from the form arrives as null and is refused like an empty one.
  if (!text || !*text) return false;
  // strtoll sets errno on overflow but does not clear it, so an older error would otherwise refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  // The whole text must be the number: "500" passes, "1e9" and "500 dots" do not. On refusal
  // *value is left untouched.
  if (errno || !end || *end || n < 1 || n > kMaxInkCapacity) return false;
  *value = n;
  return true;
}

// Serves both GET and POST: a POST first records the ticked changes, then the same page is drawn
// with a status banner and the new estimates.
bool SuppliesPage(pappl_client_t* client, void* /*data*/) {
  bool result = true;
  pappl_printer_t* printer = SettingsPagePrinter(client, &result);
  if (!printer) return result;
  const http_state_t method = papplClientGetMethod(client);
  const int id = papplPrinterGetID(printer);
  pappl_supply_t current[PAPPL_MAX_SUPPLY];
  const int count = papplPrinterGetSupplies(printer, PAPPL_MAX_SUPPLY, current);
  // Rows and accepted changes are both limited to the inks among the printer's supplies, so a form
  // field for another ink has no effect.
  std::vector<int> inks;
  for (int i = 0; i < count; ++i)
    if (const int ink = InkOfColour(current[i].color); ink >= 0) inks.push_back(ink);

  std::string status;
  if (method == HTTP_STATE_POST) {
    cups_option_t* form = nullptr;
    const int fields = papplClientGetForm(client, &form);
    // The check looks for the token that papplClientHTMLStartForm puts into the form, so a form
    // drawn without that call would be refused.
    if (!papplClientIsValidForm(client, fields, form)) {
      status = "The form is out of date or not this page's: nothing was recorded.";
    } else {
      std::string changed, refused;
      {
        std::lock_guard<std::mutex> lock(stateLock);
        // All ticked inks are recorded under one lock and saved once, so no stream's ink is
        // counted in between.
        Cartridges& state = State()[id];
        for (int ink : inks) {
          const std::string key = kInkKeys[ink];
          // Browsers send a checkbox just when it is ticked, so a capacity edited without its tick
          // is ignored.
          if (!cupsGetOption(("change-" + key).c_str(), fields, form)) continue;
          int64_t capacity = 0;
          // A bad capacity refuses its own ink; the other ticked inks are still recorded.
          if (!CapacityOf(cupsGetOption(("capacity-" + key).c_str(), fields, form), &capacity)) {
            refused += std::string(refused.empty() ? "" : ", ") + kInkNames[ink];
            continue;
          }
          Cartridge& c = state[static_cast<size_t>(ink)];
          // Starts the count again from zero, dropping the ink counted against the previous
          // cartridge.
          c = Cartridge{true, time(nullptr), capacity, 0};
          changed += std::string(changed.empty() ? "" : ", ") + kInkNames[ink];
        }
        if (!changed.empty()) SaveLocked();
      }
      if (!changed.empty()) {
        status = "Recorded a cartridge change: " + changed + ".";
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Cartridge change recorded: %s.",
                        changed.c_str());
      }
      if (!refused.empty())
        status += " Not recorded (the capacity must be a whole number of dots from 1 to " +
                  render::Grouped(kMaxInkCapacity) + "): " + refused + ".";
      if (status.empty()) status = "No cartridge was ticked: nothing was recorded.";
    }
    cupsFreeOptions(fields, form);
    // Called after stateLock is released, so the printer reports the new levels before the page is
    // drawn.
    RefreshSupplies(printer);
  }

  // Drawing from a copy keeps a slow client from holding stateLock and delaying the ink counts of
  // other jobs.
  Cartridges state;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    state = State()[id];
  }
  papplClientHTMLPrinterHeader(client, printer, "Ink Estimates", 0, nullptr, nullptr);
  papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n");
  if (!status.empty()) {
    papplClientHTMLPuts(client, "<div class=\"banner\" id=\"supplies-status\">");
    papplClientHTMLEscape(client, status.c_str(), 0);
    papplClientHTMLPuts(client, "</div>\n");
  }
  papplClientHTMLPrintf(
      client,
      "<p>The printer reports no ink levels. The levels here are <strong>estimates</strong>: "
      "after a cartridge change is recorded below, the ink of every job sent since is counted "
      "from its stream (a dot of level l of L counts l/(L-1) of a full dot) against the "
      "cartridge's capacity. An estimate never holds a job back; at %d %% or less it is reported "
      "low, at nothing left empty.</p>\n",
      kLowPercent);
  // The printer's id travels in the form's address, so the POST names the printer the page was
  // drawn for.
  char action[256];
  std::snprintf(action, sizeof action, "%s?printer=%d", kPagePath, id);
  papplClientHTMLStartForm(client, action, false);
  papplClientHTMLPuts(client,
                      "<table class=\"list\" id=\"supplies\"><thead><tr><th>Ink</th><th>Level</th>"
                      "<th>Counted</th><th>Cartridge change</th></tr></thead><tbody>\n");
  for (int ink : inks) PageRow(client, ink, state[static_cast<size_t>(ink)]);
  papplClientHTMLPrintf(client,
                        "</tbody></table>\n<p>Tick the cartridges you changed and give their "
                        "capacity in full dots (default %s).</p>\n"
                        "<input type=\"submit\" id=\"record-change\" value=\"Record Cartridge "
                        "Change\"></form>\n</div></div>\n",
                        render::Grouped(kDefaultInkCapacity).c_str());
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace

std::string DotsText(int64_t units) {
  int64_t whole = units / kInkUnitsPerDot;
  // Rounds to the nearest thousandth: 540540 units are 1 dot and 180180 left over, giving "1.500".
  int64_t thousandths = ((units % kInkUnitsPerDot) * 1000 + kInkUnitsPerDot / 2) / kInkUnitsPerDot;
  // Rounding can reach a full dot: 360359 units give 1000 thousandths, which must carry to "1.000"
  // instead of printing ".1000".
  if (thousandths == 1000) {
    ++whole;
    thousandths = 0;
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03lld", static_cast<long long>(thousandths));
  return render::Grouped(whole) + tail;
}

// Builds the list afresh with unknown levels; ApplyEstimates then fills in the four known inks. A
// supply of another colour keeps its plain "... ink" text and the unknown level.
void UpdateSupplies(pappl_printer_t* printer, const std::vector<SupplyInk>& inks) {
  AddJobViewLinks(printer);
  std::vector<pappl_supply_t> supplies;
  for (const SupplyInk& ink : inks) {
    pappl_supply_t supply{};
    supply.color = ink.colour;
    supply.is_consumed = true;
    supply.level = kLevelUnknown;
    supply.type = PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
    std::snprintf(supply.description, sizeof supply.description, "%s ink", ink.name);
    supplies.push_back(supply);
  }
  ApplyEstimates(printer, std::move(supplies));
}

void AddInkSent(pappl_printer_t* printer, const rd::InkUse& use, int copies) {
  const int id = papplPrinterGetID(printer);
  {
    std::lock_guard<std::mutex> lock(stateLock);
    auto it = State().find(id);
    if (it == State().end()) return;  // no change recorded: nothing to estimate
    bool counted = false;
    for (int i = 0; i < use.inkCount; ++i) {
      const rd::InkPlaneUse& u = use.inks[static_cast<size_t>(i)];
      // A negative ink number turns into a huge one here, so the single comparison below rejects
      // it as well.
      const auto ink = static_cast<size_t>(u.ink);
      // Fewer than two levels would make the divisor below zero.
      if (ink >= kInks || !it->second[ink].recorded || u.levels < 2) continue;
      // The division comes first and is exact for up to 16 levels. With 4 levels a step is 120120
      // units, so a LevelSum() of 5 adds 600600 units per copy, about 1.667 dots; two copies add
      // 1201200.
      it->second[ink].used += u.LevelSum() * (kInkUnitsPerDot / (u.levels - 1)) * copies;
      counted = true;
    }
    // The file is rewritten just when some recorded cartridge took part in the stream.
    if (counted) SaveLocked();
  }
  RefreshSupplies(printer);
}

void SetUpSupplies(pappl_system_t* system, const std::string& spoolDir) {
  {
    std::lock_guard<std::mutex> lock(stateLock);
    // The path must be set before Load reads it. Clearing the state first keeps a repeated call
    // from mixing old entries with the loaded ones.
    statePath = spoolDir + "/" + kStateName;
    State().clear();
    Load();
  }
  // Registered after the load, so the page's first request already sees the saved changes.
  papplSystemAddResourceCallback(system, kPagePath, "text/html", SuppliesPage, nullptr);
}

}  // namespace inkband::app
