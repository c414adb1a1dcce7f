// The PPD's ICC output profiles (icc_profiles.h), read with libcups' PPD
// reader.
#include "icc_profiles.h"

#include <cups/ppd.h>

#include <algorithm>
#include <cstdlib>

#include "filter_options.h"

namespace inkband::filter {

namespace {

constexpr const char* kKeyword = "InkbandICCProfile";

// An empty CUPS_DATADIR counts as unset, so the result is never the bare "/profiles".
std::string ProfilesFolder() {
  const char* data = std::getenv("CUPS_DATADIR");
  return std::string(data != nullptr && *data != '\0' ? data : "/usr/share/cups") + "/profiles";
}

// Whether a relative name stays inside its folder: no ".." component.
bool StaysInside(const std::string& name) {
  // Walks the name one slash-separated component at a time and compares each as a whole: "a/../b"
  // is refused at its second component, while "a..b" and "..a" pass. The bound is <= so that the
  // last component is compared too, even an empty one after a trailing slash.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Earlier entries are dropped first, so a failed read leaves the list empty, while warnings are
// appended to what the caller already holds. Each entry copies its strings out of the PPD, since
// ppdClose frees the attributes they come from.
bool ReadIccProfiles(const std::string& ppdPath, std::vector<IccProfileEntry>* entries,
                     std::vector<std::string>* warnings, std::string* error) {
  entries->clear();
  ppd_file_t* ppd = ppdOpenFile(ppdPath.c_str());
  if (ppd == nullptr) {
    int line = 0;
    const ppd_status_t status = ppdLastError(&line);
    *error = "the PPD " + Quoted(ppdPath, 256) + " cannot be read (" + ppdErrorString(status) + ", line " +
             std::to_string(line) + ")";
    return false;
  }
  for (ppd_attr_t* a = ppdFindAttr(ppd, kKeyword, nullptr); a != nullptr;
       a = ppdFindNextAttr(ppd, kKeyword, nullptr)) {
    IccProfileEntry e;
    // The entry's qualifiers: ColorModel.MediaType.Resolution, each part
    // optional (an empty one matches any).
    const std::string qualifiers = a->spec;
    // Splits at the first two dots. "RGB..600dpi" has them at 3 and 4, which gives RGB, an empty
    // media type and 600dpi; "Gray" has none, so the whole text is the colour model and the other
    // two stay empty.
    const size_t dot1 = qualifiers.find('.'), dot2 = dot1 == std::string::npos ? dot1 : qualifiers.find('.', dot1 + 1);
    e.colorModel = qualifiers.substr(0, dot1);
    if (dot1 != std::string::npos) e.mediaType = qualifiers.substr(dot1 + 1, dot2 == std::string::npos ? dot2 : dot2 - dot1 - 1);
    if (dot2 != std::string::npos) e.resolution = qualifiers.substr(dot2 + 1);
    e.description = a->text;
    const std::string file = a->value != nullptr ? a->value : "";
    if (file.empty() || (file[0] != '/' && !StaysInside(file))) {
      warnings->push_back("the PPD's " + std::string(kKeyword) + " " + Quoted(qualifiers) + " names " +
                          (file.empty() ? std::string("no file") : Quoted(file, 256) + ", outside " + ProfilesFolder()) +
                          " and is not used");
      continue;
    }
    // An absolute name is taken as it stands; the component check above applies to relative names
    // only.
    e.path = file[0] == '/' ? file : ProfilesFolder() + "/" + file;
    entries->push_back(std::move(e));
  }
  ppdClose(ppd);
  return true;
}

// Gives each matching entry the number of its non-empty qualifiers as a score and sorts by it. The
// result points into `entries`, so that vector must outlive it and stay unchanged while it is
// used.
std::vector<const IccProfileEntry*> MatchingProfiles(const std::vector<IccProfileEntry>& entries,
                                                     const std::string& colorModel, const std::string& mediaType,
                                                     const std::string& resolution) {
  std::vector<std::pair<int, const IccProfileEntry*>> found;
  for (const IccProfileEntry& e : entries) {
    int given = 0;
    bool match = true;
    for (const auto& [want, page] : {std::pair{&e.colorModel, &colorModel}, std::pair{&e.mediaType, &mediaType},
                                     std::pair{&e.resolution, &resolution}}) {
      if (want->empty()) continue;
      ++given;
      match = match && *want == *page;
    }
    if (match) found.emplace_back(given, &e);
  }
  // The sort has to be stable: equal scores keep the PPD's order. Scores 1, 2, 2 for entries A, B,
  // C come out as B, C, A.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const IccProfileEntry*> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

}  // namespace inkband::filter
