/* A consumer of the installed library: runs the README's example
 * (print_page) on a small page of three 1-bit planes, 4800 pixels wide, and
 * writes the stream the module produced to the file named on the command
 * line. The tool's `check --mode 0 --width 4800` then validates it: the
 * example's settings (gradation 15, ink set 1) select print-mode entry 0. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int print_page(const uint8_t *const *cyan, const uint8_t *const *magenta,
               const uint8_t *const *yellow, int lines,
               void (*send)(const uint8_t *, uint32_t));

enum { kLines = 64, kBytes = 4800 / 8 };
static uint8_t planes[3][kLines][kBytes];
static FILE *out;
static unsigned long sent;
static int write_failed;

static void send_piece(const uint8_t *data, uint32_t length) {
  if (fwrite(data, 1, length, out) != length) write_failed = 1;
  sent += length;
}

int main(int argc, char **argv) {
  const uint8_t *rows[3][kLines];
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.prn\n", argv[0]);
    return 2;
  }
  /* Each plane a stripe of its own, with a blank band in the middle. */
  for (int p = 0; p < 3; ++p) {
    for (int n = 0; n < kLines; ++n) {
      if (n < 24 || n >= 40) memset(&planes[p][n][100 * p], 0xA5 >> p, 150);
      rows[p][n] = planes[p][n];
    }
  }
  out = fopen(argv[1], "wb");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  int status = print_page(rows[0], rows[1], rows[2], kLines, send_piece);
  if (fclose(out) != 0) write_failed = 1;
  if (status != 0 || write_failed || sent == 0) {
    fprintf(stderr, "consumer: print_page %d, %lu bytes%s\n", status, sent,
            write_failed ? ", write failed" : "");
    return 1;
  }
  printf("consumer: %lu bytes of printer stream in %s\n", sent, argv[1]);
  return 0;
}
