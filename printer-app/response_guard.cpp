// PAPPL 1.3.1's IPP responses, mended before they are sent.
//
// PAPPL builds a response and then asks libcups for its length, once, just
// before it writes it. This definition of ippLength in the executable is
// found before libcups' own: it first mends what PAPPL got wrong (an
// attribute twice in one group, URI security lists that do not pair up
// with printer-uri-supported; see MendResponse) and then measures the
// message with libcups. Messages without those faults are left as they are.
#include <cups/ipp.h>
#include <dlfcn.h>

#include "conformance.h"

extern "C" __attribute__((visibility("default"))) size_t ippLength(ipp_t* ipp) {
  using Length = size_t (*)(ipp_t*);
  static const auto length = reinterpret_cast<Length>(dlsym(RTLD_NEXT, "ippLength"));
  if (!length) return 0;
  inkband::app::MendResponse(ipp);
  return length(ipp);
}
