// The PPD's ICC output profiles: `*InkbandICCProfile` entries, one profile
// of the printer per colour choice, media and resolution, and the choice of
// the one a page prints through.
//
//   *InkbandICCProfile ColorModel.MediaType.Resolution/Description: "file"
//
// The syntax and qualifiers are those of CUPS' `*cupsICCProfile`, whose
// name is not taken: the raster's producer (cups-filters' Ghostscript
// filter) hands a cupsICCProfile to Ghostscript as the output profile of
// the raster it renders, which is sRGB for this PPD, so that a CMYK or CMY
// profile there stops the job (Ghostscript refuses it) and an RGB one is
// already applied before this filter. This filter reads its own keyword
// alone and never applies a cupsICCProfile a second time.
//
// The three qualifiers are the PPD's ColorModel, MediaType and Resolution
// choices (RGB, Gray, Black, ProcessGray; Media0, Media7, ...; 600dpi); an
// empty one matches any page. The file is absolute, or relative to CUPS'
// profiles folder ($CUPS_DATADIR/profiles, by default
// /usr/share/cups/profiles), and then may not leave it ("..").
//
// A page takes the matching entries most specific first (the most
// qualifiers given; among equals, the first in the PPD), and prints
// through the first whose colour space fits its print mode's inks (CMYK,
// CMY or grey): so that a default profile for any colour model, a CMYK
// one, leaves the black-ink pages to the ink model. No entry that fits:
// the ink model's separation.
#pragma once

#include <string>
#include <vector>

namespace inkband::filter {

struct IccProfileEntry {
  std::string colorModel, mediaType, resolution;  // empty: any
  std::string description;
  std::string path;  // resolved
};

// The PPD's entries; false with a message when the PPD cannot be read. An
// entry whose file name is empty or leaves the profiles folder is left out
// with a warning in `warnings`.
bool ReadIccProfiles(const std::string& ppdPath, std::vector<IccProfileEntry>* entries,
                     std::vector<std::string>* warnings, std::string* error);

// The entries matching a page, most specific first.
std::vector<const IccProfileEntry*> MatchingProfiles(const std::vector<IccProfileEntry>& entries,
                                                     const std::string& colorModel, const std::string& mediaType,
                                                     const std::string& resolution);

}  // namespace inkband::filter
