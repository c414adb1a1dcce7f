/* A program built the way an MSVC project builds against the kit: the
 * *-pc-windows-msvc target, linked by lld-link against inkband.lib (or
 * inkband64.lib). It runs the README's example on a small page and exits
 * with 0 when the page produced a stream. No C runtime: the entry point
 * is start, and the only other import is ExitProcess. */
#include <inkband/output.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

int print_page(const uint8_t *const *cyan, const uint8_t *const *magenta,
               const uint8_t *const *yellow, int lines,
               void (*send)(const uint8_t *, uint32_t));

/* The compiler may turn the example's zero-initialised records into calls. */
void *memset(void *dest, int value, size_t count);
void *memset(void *dest, int value, size_t count) {
  volatile unsigned char *p = (volatile unsigned char *)dest;
  while (count--) *p++ = (unsigned char)value;
  return dest;
}

enum { kLines = 24, kBytes = 4800 / 8 };
static uint8_t planes[3][kLines][kBytes];
static const uint8_t *rows[3][kLines];
static uint32_t sent;
static uint32_t pieces;

static void count_bytes(const uint8_t *data, uint32_t length) {
  if (data && length) {
    sent += length;
    ++pieces;
  }
}

void start(void);
void start(void) {
  for (int p = 0; p < 3; ++p) {
    for (int n = 0; n < kLines; ++n) {
      /* A different stripe per plane, and blank lines in between. */
      if (n % 8 != 7) {
        for (int i = 100 * p; i < 100 * p + 150; ++i) planes[p][n][i] = (uint8_t)(0xF0 >> (n % 4));
      }
      rows[p][n] = planes[p][n];
    }
  }
  int status = print_page(rows[0], rows[1], rows[2], kLines, count_bytes);
  ExitProcess(status == 0 && sent > 0 && pieces > 0 ? 0u : 1u);
}
