// inkband profile: an ICC output profile from a measured chart (chart.h).
//
// The measurements are read whole and checked before anything is built:
// the file's size, every line's bytes and columns, every number's range,
// and the patches against the chart's own. The profile (version 4, output
// class, CMYK data, Lab PCS) holds:
//   - AToB0, CMYK to Lab: the measured colours as XYZ relative to the paper
//     (the paper white scaled to D50), trilinear between the chart's C M Y
//     grid, black taken as a neutral filter whose per-channel transmission
//     the black ramp measures (the colour of C M Y K is the colour of C M Y
//     times the ramp's ratio to the paper at K), sampled on a 9-node grid;
//   - BToA0, BToA1 and BToA2, Lab to CMYK, the same table for every intent:
//     at each node of a 33-node Lab grid, black fixed from L* (none above
//     L* 50, full at 0), then C M Y found by damped Gauss-Newton through the
//     forward model from the nearest grid patch; where that black cannot
//     reach the colour, less black is tried and the nearest result kept
//     (out-of-gamut colours go to the nearest the inks print).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "chart.h"
#include "output_file.h"

#if defined(INKBAND_TOOL_LCMS2)
#include <lcms2.h>
#endif

namespace inkband::tool {

#if !defined(INKBAND_TOOL_LCMS2)

// Exactly one of the two HaveCalibration and RunProfile pairs in this file is compiled, chosen by
// INKBAND_TOOL_LCMS2, so callers link the same way in both builds.
bool HaveCalibration() { return false; }

// The request is left unread: this build ends with the usage exit code and touches no file.
int RunProfile(const ProfileRequest&, const ToolIo& io) {
  Say(io, "profile: building ICC profiles needs the Linux build");
  return kExitUsage;
}

#else

bool HaveCalibration() { return true; }

namespace {

using Vec3 = std::array<double, 3>;
constexpr int kGrid = kChartLevels;
constexpr int kRampSteps = 10;  // the black ramp: 10 % steps
constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

// Undoes XyzToLab, with D50 white at Y = 1. L* 50 gives fy = 66/116 = 0.569 and Y = 0.184. Below
// 6/29, which for Y is L* 8, the cube gives way to the straight segment of the CIE formula.
Vec3 LabToXyz(const Vec3& lab) {
  auto f = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  const double fy = (lab[0] + 16.0) / 116.0;
  return {kD50[0] * f(fy + lab[1] / 500.0), kD50[1] * f(fy), kD50[2] * f(fy - lab[2] / 200.0)};
}

Vec3 XyzToLab(const Vec3& xyz) {
  // The switch point 216/24389 is (6/29) cubed, the same joint LabToXyz uses, so the two functions
  // stay inverse to each other. The straight part also keeps the slope finite near zero, where a
  // bare cube root would upset the differences SolveCmy takes.
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  const double fx = f(xyz[0] / kD50[0]), fy = f(xyz[1] / kD50[1]), fz = f(xyz[2] / kD50[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// This is the square of the 1976 Delta E, with no root taken. Thresholds compared with it are
// squares too: 0.25 stands for 0.5 Delta E.
double Distance2(const Vec3& a, const Vec3& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// The forward model of the measurements.
struct Forward {
  Vec3 grid[kGrid][kGrid][kGrid];  // [y][m][c], K = 0, XYZ relative to the paper
  // Entry 0 comes from the paper patch itself, so it is 1 in each channel and K = 0 leaves the C M
  // Y colour as it is.
  Vec3 ramp[kRampSteps + 1];       // black's transmission per channel at K = 10 % * i

  // Inks are fractions from 0 to 1, and values outside are clamped. The C M Y colour is blended
  // from the eight grid corners around the point, then each channel is multiplied by the black
  // transmission interpolated from the ramp.
  Vec3 Xyz(double c, double m, double y, double k) const {
    auto cell = [](double v, int steps, int* i, double* t) {
      // Splits an ink value into a cell index and the fraction within it. On the ramp, k = 0.37
      // gives 3.7, so cell 3 and fraction 0.7. Full ink gives cell 9 and fraction 1, not cell 10,
      // because the blend also reads entry i + 1.
      v = std::clamp(v, 0.0, 1.0) * steps;
      *i = std::min(static_cast<int>(v), steps - 1);
      *t = v - *i;
    };
    int ic, im, iy, ik;
    double tc, tm, ty, tk;
    cell(c, kGrid - 1, &ic, &tc);
    cell(m, kGrid - 1, &im, &tm);
    cell(y, kGrid - 1, &iy, &ty);
    cell(k, kRampSteps, &ik, &tk);
    Vec3 out{};
    for (int n = 0; n < 8; ++n) {
      // The bits of n pick the corner: n = 5 is the upper neighbour in c and y and the lower one
      // in m. The eight weights sum to 1, so a point on a grid node returns that node's measured
      // value.
      const int dc = n & 1, dm = (n >> 1) & 1, dy = (n >> 2) & 1;
      const double w = (dc ? tc : 1 - tc) * (dm ? tm : 1 - tm) * (dy ? ty : 1 - ty);
      const Vec3& v = grid[iy + dy][im + dm][ic + dc];
      for (int ch = 0; ch < 3; ++ch) out[ch] += w * v[ch];
    }
    for (int ch = 0; ch < 3; ++ch) out[ch] *= (1 - tk) * ramp[ik][ch] + tk * ramp[ik + 1][ch];
    return out;
  }
  Vec3 Lab(const double* cmy, double k) const { return XyzToLab(Xyz(cmy[0], cmy[1], cmy[2], k)); }
};

// C M Y for `target` with black `k`, from the start in `cmy`: damped
// Gauss-Newton within the unit cube. The squared Delta E left.
double SolveCmy(const Forward& model, const Vec3& target, double k, double* cmy) {
  Vec3 f = model.Lab(cmy, k);
  // The error left never rises above this starting value, since a step is taken only when it
  // lowers it. A good start in `cmy` therefore matters: the search settles in the dip it begins
  // in.
  double err = Distance2(f, target), lambda = 1e-3;
  for (int it = 0; it < 30 && err > 1e-6; ++it) {
    double jac[3][3];  // [lab][ink]
    for (int i = 0; i < 3; ++i) {
      double x[3] = {cmy[0], cmy[1], cmy[2]};
      // The probe steps towards the middle of the range. Stepping up from full ink would be
      // clamped by Xyz, and the difference would show an ink with no effect.
      const double h = x[i] > 0.5 ? -1e-4 : 1e-4;
      x[i] += h;
      const Vec3 g = model.Lab(x, k);
      for (int r = 0; r < 3; ++r) jac[r][i] = (g[r] - f[r]) / h;
    }
    // The normal equations: `a` is the Jacobian's transpose times itself, `rhs` the negated
    // transpose times the residual. Both hold for the current point, so the damping tries below
    // reuse them and change only the diagonal.
    double a[3][3] = {}, rhs[3] = {};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int r = 0; r < 3; ++r) a[i][j] += jac[r][i] * jac[r][j];
      }
      for (int r = 0; r < 3; ++r) rhs[i] -= jac[r][i] * (f[r] - target[r]);
    }
    bool moved = false;
    for (int tries = 0; tries < 8 && !moved; ++tries) {
      double m[3][3];
      for (int i = 0; i < 3; ++i) {
        // The damping grows with each ink's own diagonal, so strong and weak inks are held back in
        // proportion. The added 1e-9 keeps the diagonal above zero when an ink does not change the
        // colour at all, as under a black that lets nothing through.
        for (int j = 0; j < 3; ++j) m[i][j] = a[i][j] + (i == j ? lambda * (a[i][i] + 1e-9) + 1e-9 : 0.0);
      }
      const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      if (det == 0 || !std::isfinite(det)) {
        lambda *= 10;
        continue;
      }
      double step[3];
      for (int col = 0; col < 3; ++col) {  // Cramer's rule
        double t[3][3];
        std::memcpy(t, m, sizeof t);
        for (int r = 0; r < 3; ++r) t[r][col] = rhs[r];
        step[col] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) - t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                     t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) /
                    det;
      }
      double x[3];
      // Clamping can bend the step away from the solved direction, so the error is measured at the
      // clamped point and not at the one the equations gave.
      for (int i = 0; i < 3; ++i) x[i] = std::clamp(cmy[i] + step[i], 0.0, 1.0);
      const Vec3 g = model.Lab(x, k);
      const double e = Distance2(g, target);
      // A success loosens the damping (0.001 becomes 0.00025) for longer steps; a failure tightens
      // it (0.001 becomes 0.006), and the next try is shorter and closer to plain descent.
      if (e < err) {
        std::copy(x, x + 3, cmy);
        f = g;
        err = e;
        lambda = std::max(lambda / 4, 1e-7);
        moved = true;
      } else {
        lambda *= 6;
      }
    }
    // Eight tries without a gain mean the point is as good as this search gets, often on a face of
    // the ink cube for a colour out of gamut. `cmy` still holds the best point found.
    if (!moved) break;
  }
  return err;
}

// The measurement file.
struct Measurements {
  Vec3 lab[200];        // by patch id - 1
  int chartMode = -1;   // the mode the patches file's first comment names, if it does
};

// Returns false in every case, so a check can set the message and leave in one statement. A line
// of 0 or less leaves the line number out, for faults of the file as a whole.
bool Fail(std::string* error, const std::string& where, int line, const std::string& what) {
  *error = where + (line > 0 ? " line " + std::to_string(line) : "") + ": " + what;
  return false;
}

// Reads the text in one pass: comments and blank lines are skipped, the first other line is the
// header, and each later one is a patch. The first fault ends the read, so `out` may be partly
// filled on false and is complete only on true.
bool ReadMeasurements(const std::string& path, Measurements* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, path, 0, std::strerror(errno));
  std::string text;
  // One byte more than the limit is asked for, so an oversized file shows itself without being
  // read whole. A shorter file ends the read early, and gcount gives its true length.
  text.resize(static_cast<size_t>(kMaxMeasurementBytes) + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(kMaxMeasurementBytes)) {
    return Fail(error, path, 0,
                "larger than " + Grouped(kMaxMeasurementBytes) + " bytes; a chart's measurements take a few KiB");
  }
  const std::vector<ChartPatch>& patches = ChartPatches();
  const char* const kNeeded[8] = {"id", "c", "m", "y", "k", "L", "a", "b"};
  int column[8];
  std::fill(column, column + 8, -1);
  int columns = 0;
  std::vector<bool> seen(patches.size(), false);
  size_t rows = 0;
  int lineNo = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char ch : line) {
      const auto u = static_cast<unsigned char>(ch);
      if ((u < 0x20 && u != '\t') || u >= 0x7f) return Fail(error, path, lineNo, "a byte that is not plain text");
    }
    if (line.size() > 512) return Fail(error, path, lineNo, "longer than 512 characters");
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (!fields.empty() && fields[0][0] == '#' && out->chartMode < 0) {
      // "# inkband chart: mode 26, ...", as chart writes it.
      int entry = -1;
      char comma = 0;
      // Reading the comma as well proves that the number ended where the chart's own comment ends
      // it. A comment of another form is passed over, and later comments are still tried until one
      // matches.
      if (std::sscanf(line.c_str(), "# inkband chart: mode %d%c", &entry, &comma) == 2 && comma == ',' &&
          entry >= 0 && entry < render::kEntryCount) {
        out->chartMode = entry;
      }
    }
    if (fields.empty() || fields[0][0] == '#') continue;
    // `columns` doubles as the state: 0 until the header is accepted, then the field count every
    // data row must have.
    if (columns == 0) {  // the header
      if (fields.size() > 32) return Fail(error, path, lineNo, "more than 32 columns");
      for (size_t f = 0; f < fields.size(); ++f) {
        for (int n = 0; n < 8; ++n) {
          // Names match exactly, case included, and may stand in any order. A name not on the list
          // is passed over, so extra columns are allowed and their values go unread.
          if (fields[f] != kNeeded[n]) continue;
          if (column[n] >= 0) return Fail(error, path, lineNo, std::string("column ") + kNeeded[n] + " named twice");
          column[n] = static_cast<int>(f);
        }
      }
      for (int n = 0; n < 8; ++n) {
        if (column[n] < 0) {
          return Fail(error, path, lineNo,
                      std::string("the header has no column ") + kNeeded[n] +
                          " (it names the columns: id c m y k L a b, and any others)");
        }
      }
      columns = static_cast<int>(fields.size());
      continue;
    }
    if (static_cast<int>(fields.size()) != columns) {
      return Fail(error, path, lineNo,
                  std::to_string(fields.size()) + " values where the header names " + std::to_string(columns) + " columns");
    }
    double v[8];
    for (int n = 0; n < 8; ++n) {
      const std::string& s = fields[static_cast<size_t>(column[n])];
      char* stop = nullptr;
      errno = 0;
      v[n] = std::strtod(s.c_str(), &stop);
      // The whole field must be a number: "12%" stops at the percent sign and is refused. errno,
      // cleared before the call, catches values out of double's range, and isfinite catches "inf"
      // and "nan", which strtod accepts.
      if (s.empty() || *stop != '\0' || errno != 0 || !std::isfinite(v[n])) {
        return Fail(error, path, lineNo, std::string("column ") + kNeeded[n] + " is not a number");
      }
    }
    if (++rows > patches.size()) {
      return Fail(error, path, lineNo, "more rows than the chart's " + std::to_string(patches.size()) + " patches");
    }
    // Checked before the cast to int, since the id becomes an index into `seen`, `patches` and
    // `lab`. An id of 12.5 is refused rather than cut to 12.
    if (v[0] != std::floor(v[0]) || v[0] < 1 || v[0] > static_cast<double>(patches.size())) {
      return Fail(error, path, lineNo, "id is no patch of the chart (1 to " + std::to_string(patches.size()) + ")");
    }
    const int id = static_cast<int>(v[0]);
    if (seen[static_cast<size_t>(id - 1)]) return Fail(error, path, lineNo, "patch " + std::to_string(id) + " again");
    seen[static_cast<size_t>(id - 1)] = true;
    const ChartPatch& p = patches[static_cast<size_t>(id - 1)];
    for (int c = 0; c < 4; ++c) {
      // Guards against measurements of another chart or rows out of step with their ids. Where the
      // chart says 30, a 30.4 passes as rounding and 30.6 does not.
      if (std::fabs(v[1 + c] - p.cmyk[c]) > 0.5) {
        char want[64];
        std::snprintf(want, sizeof want, "%d %d %d %d", p.cmyk[0], p.cmyk[1], p.cmyk[2], p.cmyk[3]);
        return Fail(error, path, lineNo,
                    "patch " + std::to_string(id) + " is not the chart's: its c m y k are " + want + " percent");
      }
    }
    if (v[5] < 0 || v[5] > 100) return Fail(error, path, lineNo, "L is out of range (0 to 100)");
    if (v[6] < -128 || v[6] > 128 || v[7] < -128 || v[7] > 128) {
      return Fail(error, path, lineNo, "a or b is out of range (-128 to 128)");
    }
    out->lab[id - 1] = {v[5], v[6], v[7]};
  }
  if (columns == 0) return Fail(error, path, 0, "no header line (id c m y k L a b) and no patches");
  // BuildModel looks patches up by id and has no mark for an unmeasured one, so a single gap
  // refuses the file.
  for (size_t i = 0; i < patches.size(); ++i) {
    if (!seen[i]) {
      return Fail(error, path, 0,
                  "patch " + std::to_string(i + 1) + " is missing: the chart has " + std::to_string(patches.size()) +
                      " patches, the file " + std::to_string(rows));
    }
  }
  return true;
}

// An exact match on whole percents. Ids start at 1, which leaves 0 to mean no such patch; callers
// take 1 off for the index, so the colours they ask for must be in the chart.
int IdOf(int c, int m, int y, int k) {
  for (const ChartPatch& p : ChartPatches()) {
    if (p.cmyk[0] == c && p.cmyk[1] == m && p.cmyk[2] == y && p.cmyk[3] == k) return p.id;
  }
  return 0;
}

bool BuildModel(const Measurements& ms, Forward* model, Vec3* white, std::string* error) {
  *white = LabToXyz(ms.lab[IdOf(0, 0, 0, 0) - 1]);
  if ((*white)[1] < 0.05) return Fail(error, "the measurements", 0, "the paper (patch 1) measures darker than L* 27");
  auto relative = [&](int id) {
    Vec3 xyz = LabToXyz(ms.lab[id - 1]);
    // Scales each channel so that the paper lands on D50, which is Lab 100 0 0. With a paper Y of
    // 0.8, a patch of Y 0.4 becomes 0.5.
    for (int ch = 0; ch < 3; ++ch) xyz[ch] *= kD50[ch] / (*white)[ch];
    return xyz;
  };
  // The percent between grid levels. IdOf matches exactly, so the level count less one has to
  // divide 100 evenly.
  const int step = 100 / (kGrid - 1);
  for (int y = 0; y < kGrid; ++y) {
    for (int m = 0; m < kGrid; ++m) {
      for (int c = 0; c < kGrid; ++c) model->grid[y][m][c] = relative(IdOf(c * step, m * step, y * step, 0));
    }
  }
  for (int i = 0; i <= kRampSteps; ++i) {
    const Vec3 xyz = relative(IdOf(0, 0, 0, i * 10));
    for (int ch = 0; ch < 3; ++ch) model->ramp[i][ch] = xyz[ch] / kD50[ch];
  }
  return true;
}

// Black for a colour of lightness L*: none from L* 50 up, all at 0.
double BlackFor(double lightness) { return lightness >= 50 ? 0.0 : std::pow((50.0 - lightness) / 50.0, 1.5); }

// Fills the table with L* slowest and b* fastest, four inks a node, the order lcms2 expects of a
// table's inputs. Each node picks a black, finds the nearest start patch at that black and refines
// it with SolveCmy.
std::vector<float> InverseTable(const Forward& model, int nodes) {
  // Start points: the grid's patches, at black levels in steps of 5 %.
  constexpr int kStarts = 21;
  std::vector<Vec3> startLab(static_cast<size_t>(kStarts) * kGrid * kGrid * kGrid);
  for (int s = 0; s < kStarts; ++s) {
    for (int i = 0; i < kGrid * kGrid * kGrid; ++i) {
      const double cmy[3] = {(i % kGrid) / (kGrid - 1.0), (i / kGrid % kGrid) / (kGrid - 1.0),
                             (i / kGrid / kGrid) / (kGrid - 1.0)};
      // Worked out once here, because every node searches these colours for its start. Cyan varies
      // fastest in `i`, and the same split of `i` turns the chosen start back into inks below.
      startLab[static_cast<size_t>(s * kGrid * kGrid * kGrid + i)] = model.Lab(cmy, s / (kStarts - 1.0));
    }
  }
  std::vector<float> table(static_cast<size_t>(nodes) * nodes * nodes * 4);
  size_t out = 0;
  for (int li = 0; li < nodes; ++li) {
    for (int ai = 0; ai < nodes; ++ai) {
      for (int bi = 0; bi < nodes; ++bi) {
        // Spans the version 4 Lab encoding, a* and b* from -128 to 127. With 33 nodes, index 16 is
        // L* 50 but a* -0.5, so neutral grey falls between nodes.
        const Vec3 target{100.0 * li / (nodes - 1), -128.0 + 255.0 * ai / (nodes - 1), -128.0 + 255.0 * bi / (nodes - 1)};
        const int k0 = static_cast<int>(std::lround(BlackFor(target[0]) * (kStarts - 1)));
        double best[4] = {}, bestErr = 1e300;
        int tried = -1;
        // At L* 25 BlackFor gives 0.354, so k0 is 7 and the tries are 7, 4, 2 and 0: 35, 20, 10
        // and 0 % black. From L* 50 up all four are 0, and the repeat check leaves one solve.
        for (const int ks : {k0, k0 * 2 / 3, k0 / 3, 0}) {
          if (ks == tried) continue;
          tried = ks;
          const double k = ks / (kStarts - 1.0);
          int start = 0;
          double near = 1e300;
          for (int i = 0; i < kGrid * kGrid * kGrid; ++i) {
            const double d = Distance2(startLab[static_cast<size_t>(ks * kGrid * kGrid * kGrid + i)], target);
            if (d < near) near = d, start = i;
          }
          double cmy[3] = {(start % kGrid) / (kGrid - 1.0), (start / kGrid % kGrid) / (kGrid - 1.0),
                           (start / kGrid / kGrid) / (kGrid - 1.0)};
          const double err = SolveCmy(model, target, k, cmy);
          // The more black the better while the colour is reached as well
          // (within 0.5 Delta E).
          if (err + 0.25 < bestErr) {
            bestErr = err;
            best[0] = cmy[0], best[1] = cmy[1], best[2] = cmy[2], best[3] = k;
          }
          if (bestErr < 0.25) break;
        }
        for (double v : best) table[out++] = static_cast<float>(v);
      }
    }
  }
  return table;
}

// Cyan varies slowest and black fastest, to match the channel order of CMYK data. Values are
// scaled to 0 to 1 as the inverse table's nodes assume: L* 50 becomes 0.5, and a* 0 becomes
// 128/255, or 32896 in 16 bits.
std::vector<float> ForwardTable(const Forward& model, int nodes) {
  std::vector<float> table(static_cast<size_t>(nodes) * nodes * nodes * nodes * 3);
  size_t out = 0;
  for (int c = 0; c < nodes; ++c) {
    for (int m = 0; m < nodes; ++m) {
      for (int y = 0; y < nodes; ++y) {
        for (int k = 0; k < nodes; ++k) {
          const double d = nodes - 1.0;
          const Vec3 lab = XyzToLab(model.Xyz(c / d, m / d, y / d, k / d));
          table[out++] = static_cast<float>(std::clamp(lab[0] / 100.0, 0.0, 1.0));
          table[out++] = static_cast<float>(std::clamp((lab[1] + 128.0) / 255.0, 0.0, 1.0));
          table[out++] = static_cast<float>(std::clamp((lab[2] + 128.0) / 255.0, 0.0, 1.0));
        }
      }
    }
  }
  return table;
}

// Failures gather in `ok`, which skips the later writes but not the frees, so the profile handle
// and each pipeline are released on every path after the handle is made.
bool MakeProfile(const Forward& model, const Vec3& white, const render::ModeInfo& mode, std::vector<uint8_t>* bytes,
                 std::string* error) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  if (h == nullptr) return Fail(error, "lcms2", 0, "cannot make a profile");
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  // The white point keeps the paper as measured, while the tables are relative to it. Absolute
  // colorimetric rendering needs this tag to put the paper's colour back.
  const cmsCIEXYZ wp{white[0], white[1], white[2]};
  bool ok = cmsWriteTag(h, cmsSigMediaWhitePointTag, &wp) != 0;

  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  const std::string text = "inkband printer, mode " + std::to_string(mode.entry) + " (media " +
                           std::to_string(mode.settings.media) + "), from a measured chart";
  ok = ok && description != nullptr && cmsMLUsetASCII(description, "en", "US", text.c_str()) &&
       cmsWriteTag(h, cmsSigProfileDescriptionTag, description);
  if (description != nullptr) cmsMLUfree(description);

  // The version 4 table tags hold curves, a 16-bit table and curves:
  // identity curves around each table.
  auto pipeline = [](int in, int out, int nodes, const std::vector<float>& table) {
    std::vector<cmsUInt16Number> words(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
      words[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(table[i], 0.0f, 1.0f) * 65535.0f));
    }
    cmsPipeline* p = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(in), static_cast<cmsUInt32Number>(out));
    if (p == nullptr) return p;
    cmsStage* stages[3] = {cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(in), nullptr),
                           cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(nodes),
                                                  static_cast<cmsUInt32Number>(in), static_cast<cmsUInt32Number>(out),
                                                  words.data()),
                           cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(out), nullptr)};
    bool inserted = true;
    // `inserted` stands last so that a failed stage does not stop the later ones from being
    // inserted. Each stage that goes in belongs to the pipeline, and freeing the pipeline then
    // frees it.
    for (cmsStage* s : stages) inserted = s != nullptr && cmsPipelineInsertStage(p, cmsAT_END, s) && inserted;
    if (!inserted) {
      cmsPipelineFree(p);
      return static_cast<cmsPipeline*>(nullptr);
    }
    return p;
  };
  // The forward table holds 9^4 x 3 = 19,683 values and the inverse 33^3 x 4 = 143,748. Each
  // inverse node runs up to four solves, so raising that count costs time with its cube.
  constexpr int kForwardNodes = 9, kInverseNodes = 33;
  cmsPipeline* toPcs = pipeline(4, 3, kForwardNodes, ForwardTable(model, kForwardNodes));
  ok = ok && toPcs != nullptr && cmsWriteTag(h, cmsSigAToB0Tag, toPcs);
  if (toPcs != nullptr) cmsPipelineFree(toPcs);

  cmsPipeline* toDevice = pipeline(3, 4, kInverseNodes, InverseTable(model, kInverseNodes));
  ok = ok && toDevice != nullptr;
  // cmsWriteTag keeps its own copy of the pipeline, so one pipeline serves all three tags and can
  // be freed afterwards.
  for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) ok = ok && cmsWriteTag(h, tag, toDevice);
  if (toDevice != nullptr) cmsPipelineFree(toDevice);

  cmsUInt32Number size = 0;
  // The first call, with no buffer, only reports the size needed; the second writes into a buffer
  // of that size.
  ok = ok && cmsSaveProfileToMem(h, nullptr, &size);
  if (ok) {
    bytes->resize(size);
    ok = cmsSaveProfileToMem(h, bytes->data(), &size) != 0;
  }
  cmsCloseProfile(h);
  return ok || Fail(error, "lcms2", 0, "cannot write the profile");
}

}  // namespace

// Refusals that depend on the request alone come first, and the profile is complete in memory
// before the output is opened. Bad measurements or a failed build thus end the command before any
// temporary file exists.
int RunProfile(const ProfileRequest& request, const ToolIo& io) {
  if (request.mode.layout != 3) {
    Say(io, "profile: mode %d has no four inks (C M Y K); the chart and its profile are for the four-ink modes",
        request.mode.entry);
    return kExitUsage;
  }
  // Comparing the strings catches equal names even where no such file exists; SameFile adds
  // different spellings and links to one existing file.
  if (request.output == request.measurements || SameFile(request.output, request.measurements)) {
    Say(io, "profile: the profile would overwrite the measurements");
    return kExitUsage;
  }
  std::string error;
  auto ms = std::make_unique<Measurements>();
  Forward model;
  Vec3 white;
  // The order matters: BuildModel indexes every patch it needs without checking, which holds only
  // after a read that returned true.
  if (!ReadMeasurements(request.measurements, ms.get(), &error) || !BuildModel(*ms, &model, &white, &error)) {
    Say(io, "profile: %s", error.c_str());
    return kExitFailure;
  }
  if (ms->chartMode >= 0 && ms->chartMode != request.mode.entry) {
    Say(io, "note: the chart was printed in mode %d (its patches file says so); the profile is made for mode %d",
        ms->chartMode, request.mode.entry);
  }
  std::vector<uint8_t> bytes;
  if (!MakeProfile(model, white, request.mode, &bytes, &error)) {
    Say(io, "profile: %s", error.c_str());
    return kExitFailure;
  }
  OutputFile out(io, request.output);
  if (!out.Open(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  // On a short write the return destroys `out` uncommitted, which removes the temporary file and
  // leaves the old target in place.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size()) {
    Say(io, "%s: %s", out.Name().c_str(), std::strerror(errno));
    return kExitFailure;
  }
  // Buffered data may reach the disk only when the file is closed, so success is reported after
  // Commit and not after fwrite.
  if (!out.Commit(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  if (!request.quiet) {
    Say(io, "profile for mode %d from %zu measured patches: %s (%s bytes)", request.mode.entry, ChartPatches().size(),
        out.Name().c_str(), Grouped(static_cast<long long>(bytes.size())).c_str());
  }
  return kExitOk;
}

#endif

}  // namespace inkband::tool
