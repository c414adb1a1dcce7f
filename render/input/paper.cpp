// The paper table, sizes given as text, and margins.
#include <algorithm>
#include <cctype>
#include <string>

#include "inkband/render.h"

namespace inkband::render {

namespace {

// Turns text for paper sizes and margins into whole micrometres, and micrometres into pixels.
// ParsePaper first looks the text up in the StandardPapers table and only then reads it as a width
// and a height; ParseMargins reads a comma-separated list. Both rest on SplitUnit, which takes the
// unit off the end, followed by ParseLength, which reads the bare number that is left. On failure
// both return false with a message and leave the caller's result as it was.
constexpr int kUmPerMm = 1000;
constexpr int kUmPerInch = 25400;
// Custom sizes: from 10 mm (more than the default margins) to 3 m a side.
constexpr int kMinSideUm = 10 * kUmPerMm;
constexpr int kMaxSideUm = 3000 * kUmPerMm;
constexpr int kMaxMarginUm = 1000 * kUmPerMm;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A decimal number ("8.5", "210", ".25") times `unitUm`, rounded to the
// nearest micrometre, in integers. False for anything else or above the
// largest size.
bool ParseLength(std::string_view text, int unitUm, int64_t* um) {
  // The number is held as whole + fraction / scale: "8.5" ends as 8, 5 and 10, and in inches gives
  // 8 * 25400 + (5 * 25400 + 5) / 10 = 215900.
  int64_t whole = 0, fraction = 0, scale = 1;
  bool digits = false, point = false;
  for (char c : text) {
    // A second point fails this test and the digit test, so it is refused below, as a sign or a
    // space is.
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (!point) {
        whole = whole * 10 + (c - '0');
        // Checked after each digit, so a long run of digits can't overflow. 100000 inches are
        // still more micrometres than an int holds, hence the 64-bit result.
        if (whole > 100000) return false;
      } else if (scale < 1000000) {  // digits beyond the sixth are below a micrometre
        fraction = fraction * 10 + (c - '0');
        scale *= 10;
      }
    } else {
      return false;
    }
  }
  // Empty text and a lone "." get this far without a digit.
  if (!digits) return false;
  *um = whole * unitUm + (fraction * unitUm + scale / 2) / scale;
  return true;
}

// "mm", "in" or (when `defaultUnit`) nothing at the end of `text`.
bool SplitUnit(std::string_view* text, int* unitUm, int defaultUnit) {
  auto ends = [text](std::string_view suffix) {
    return text->size() >= suffix.size() && text->substr(text->size() - suffix.size()) == suffix;
  };
  if (ends("mm")) {
    *unitUm = kUmPerMm;
  } else if (ends("in")) {
    *unitUm = kUmPerInch;
  } else if (defaultUnit > 0) {
    *unitUm = defaultUnit;
    // Returns here because there is no suffix to cut off.
    return true;
  } else {
    return false;
  }
  text->remove_suffix(2);
  return true;
}

}  // namespace

const std::vector<PaperSize>& StandardPapers() {
  // clang-format off
  static const std::vector<PaperSize> kPapers = {
      {"A3",     "iso_a3_297x420mm",   297000, 420000},
      {"A4",     "iso_a4_210x297mm",   210000, 297000},
      {"A5",     "iso_a5_148x210mm",   148000, 210000},
      {"A6",     "iso_a6_105x148mm",   105000, 148000},
      {"B5",     "iso_b5_176x250mm",   176000, 250000},
      {"Letter", "na_letter_8.5x11in", 215900, 279400},  // 8.5 x 11 inches
      {"Legal",  "na_legal_8.5x14in",  215900, 355600},  // 8.5 x 14 inches
  };
  // clang-format on
  return kPapers;
}

// Adding half an inch before the division rounds to the nearest pixel for sizes of zero or more:
// at 600 dpi, 210000 um is 4960.63 pixels and gives 4961.
int UmToPixels(int um) {
  return static_cast<int>((static_cast<int64_t>(um) * kDpi + kUmPerInch / 2) / kUmPerInch);
}

bool ParsePaper(std::string_view text, PaperSize* paper, std::string* error) {
  const std::string lower = Lower(text);
  // A view into `lower`, which must stay alive and unchanged while `name` and `size` are in use.
  std::string_view name = lower;
  if (name.substr(0, 3) == "us ") name.remove_prefix(3);  // "US Letter"
  for (const PaperSize& p : StandardPapers()) {
    // The table's PWG names are in lower case already, so only the short names need folding.
    if (name == Lower(p.name) || name == p.pwgName) {
      *paper = p;
      return true;
    }
  }
  // A size: "210x297mm", "8.5x11in", or a self-describing PWG name whose
  // last part is one ("custom_photo_100x150mm").
  std::string_view size = name;
  if (const size_t underscore = size.rfind('_'); underscore != std::string_view::npos) {
    size.remove_prefix(underscore + 1);
  }
  int unitUm = 0;
  int64_t w = 0, h = 0;
  // The position still holds after SplitUnit shortens `size`, as neither suffix contains an 'x'.
  const size_t x = size.find('x');
  // One unit at the end serves both numbers, so "210mmx297mm" fails. SplitUnit must run first: it
  // sets unitUm and removes the letters ParseLength would refuse.
  if (!SplitUnit(&size, &unitUm, 0) || x == std::string_view::npos ||
      !ParseLength(size.substr(0, x), unitUm, &w) || !ParseLength(size.substr(x + 1), unitUm, &h)) {
    std::string names;
    for (const PaperSize& p : StandardPapers()) names += (names.empty() ? "" : ", ") + p.name;
    *error = "unknown paper '" + std::string(text) + "': give one of " + names +
             ", a PWG media name, or a size such as 210x297mm or 8.5x11in";
    return false;
  }
  // Past this check both sides fit the int fields they are cast to below.
  if (w < kMinSideUm || h < kMinSideUm || w > kMaxSideUm || h > kMaxSideUm) {
    *error = "paper '" + std::string(text) + "': each side must be between 10 mm and 3000 mm";
    return false;
  }
  // A size that is a standard paper is that paper.
  for (const PaperSize& p : StandardPapers()) {
    // The order of the sides counts: 210x297mm becomes A4, while 297x210mm goes on as a custom
    // size.
    if (p.widthUm == w && p.heightUm == h) {
      *paper = p;
      return true;
    }
  }
  paper->name = "Custom";
  // A bare "100x150mm" becomes "custom_100x150mm"; a name that already has an underscore is kept
  // whole, in lower case.
  paper->pwgName = name.find('_') != std::string_view::npos ? std::string(name) : "custom_" + std::string(name);
  paper->widthUm = static_cast<int>(w);
  paper->heightUm = static_cast<int>(h);
  return true;
}

bool ParseMargins(std::string_view text, Margins* margins, std::string* error) {
  int64_t values[4] = {};
  int count = 0;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    int unitUm = 0;
    // Each item may have its own unit, as in "3mm,0.25in,10,3". The result needs no check, since a
    // default unit makes SplitUnit succeed.
    SplitUnit(&item, &unitUm, kUmPerMm);
    // The count is tested first, so that a fifth item is refused before it could be written past
    // the end of `values`.
    if (count == 4 || !ParseLength(item, unitUm, &values[count]) || values[count] > kMaxMarginUm) {
      *error = "margins '" + std::string(text) +
               "': give one length for every side or four (top,right,bottom,left), in mm or in, "
               "up to 1000 mm each, such as 3, 5mm, 0.25in or 3,3,10,3";
      return false;
    }
    ++count;
    // Tested after the item is stored, so "3," goes round once more and fails on its empty second
    // item.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (count != 1 && count != 4) {
    *error = "margins '" + std::string(text) + "': give one length or four (top,right,bottom,left)";
    return false;
  }
  if (count == 1) std::fill(values + 1, values + 4, values[0]);
  margins->top = static_cast<int>(values[0]);
  margins->right = static_cast<int>(values[1]);
  margins->bottom = static_cast<int>(values[2]);
  margins->left = static_cast<int>(values[3]);
  return true;
}

}  // namespace inkband::render
