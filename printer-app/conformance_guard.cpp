// PAPPL 1.3.1's own faults in what clients read, mended in the executable.
// These definitions are found before the libraries' own (as PAPPL calls
// them through the dynamic linker), do their mend and hand on to the
// library's function.
//
// ippLength: PAPPL builds an IPP response and asks libcups for its length
// once, just before it writes it. Here the response is first mended (an
// attribute twice in one group, URI security lists that do not pair up
// with printer-uri-supported, a held job without its reason; see
// MendResponse), then measured by libcups.
//
// papplClientGetLocString, papplLocGetString: PAPPL's built-in strings
// name ISO B5 (iso_b5_176x250mm) "B5 Envelope", and they take precedence
// over the application's own strings: the web pages' paper names are
// answered here, as PWG's media names give them.
#include <cups/ipp.h>
#include <dlfcn.h>
#include <pappl/pappl.h>

#include "conformance.h"

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) size_t ippLength(ipp_t* ipp) {
  static const auto length = Next<size_t (*)(ipp_t*)>("ippLength");
  if (!length) return 0;
  inkband::app::MendResponse(ipp);
  return length(ipp);
}

extern "C" __attribute__((visibility("default"))) const char* papplClientGetLocString(
    pappl_client_t* client, const char* s) {
  if (const char* label = s ? inkband::app::PaperLabel(s) : nullptr) return label;
  static const auto get =
      Next<const char* (*)(pappl_client_t*, const char*)>("papplClientGetLocString");
  return get ? get(client, s) : s;
}

extern "C" __attribute__((visibility("default"))) const char* papplLocGetString(pappl_loc_t* loc,
                                                                                const char* key) {
  if (const char* label = key ? inkband::app::PaperLabel(key) : nullptr) return label;
  static const auto get = Next<const char* (*)(pappl_loc_t*, const char*)>("papplLocGetString");
  return get ? get(loc, key) : key;
}
