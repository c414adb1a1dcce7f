// The client's own raster header, for the driver to judge.
//
// PAPPL 1.3 reads a PWG or Apple raster job's page headers with libcups and
// for a 1-bit raster hands the driver a header of its own, with lines it
// converted to 8 bits inverted. This definition of cupsRasterReadHeader2 in
// the executable is found before libcups' own: it reads the header with
// libcups and notes it for the raster callbacks, which then refuse what the
// printer does not advertise by what the client really sent.
#include <cups/raster.h>
#include <dlfcn.h>

#include "app.h"

extern "C" __attribute__((visibility("default"))) unsigned cupsRasterReadHeader2(
    cups_raster_t* r, cups_page_header2_t* h) {
  using Read = unsigned (*)(cups_raster_t*, cups_page_header2_t*);
  static const auto read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
  if (!read) return 0;
  const unsigned ok = read(r, h);
  if (ok) inkband::app::NoteClientRasterHeader(*h);
  return ok;
}
