/* The README's example, compiled as C99 with every warning: the public
 * header must stay plain C, and the example must stay correct. */
#include <inkband/output.h>

/* One page of three 1-bit planes (C, M, Y), 4800 pixels wide. */
int print_page(const uint8_t *const *cyan, const uint8_t *const *magenta,
               const uint8_t *const *yellow, int lines,
               void (*send)(const uint8_t *, uint32_t));
int print_page(const uint8_t *const *cyan, const uint8_t *const *magenta,
               const uint8_t *const *yellow, int lines,
               void (*send)(const uint8_t *, uint32_t)) {
  OutputContext *ctx = NULL;
  OutputList *list = NULL;
  JobSettings settings = {{0}};
  /* Settings fields are little-endian 16-bit values at fixed offsets. */
  settings.bytes[INKBAND_SETTINGS_GRADATION_CODE] = 15;
  settings.bytes[INKBAND_SETTINGS_INK_SET_CODE] = 1;
  settings.bytes[INKBAND_SETTINGS_LINE_WIDTH] = 4800 & 0xFF;
  settings.bytes[INKBAND_SETTINGS_LINE_WIDTH + 1] = 4800 >> 8;

  if (INKBAND_FAILED(OutputOpen(&ctx))) return -1;
  if (INKBAND_FAILED(OutputInitTwo(&ctx, &settings, sizeof settings)) ||
      INKBAND_FAILED(OutputInitPart(&ctx, &settings))) {
    OutputClose(&ctx);
    return -1;
  }
  for (int n = 0; n < lines; ++n) {
    RasterLine line = {n, {{(uint8_t *)cyan[n], 4800, 0, 0, 0},
                           {(uint8_t *)magenta[n], 4800, 0, 0, 0},
                           {(uint8_t *)yellow[n], 4800, 0, 0, 0}}};
    if (INKBAND_FAILED(OutputProduceThree(&ctx, &line, &list))) break;
    for (int i = 0; i < list->count; ++i) send(list->entries[i].data, list->entries[i].length);
    OutputCompleteThree(&ctx, 0);  /* the list is invalid from here on */
  }
  if (!INKBAND_FAILED(OutputFlushThree(&ctx, &list))) {
    for (int i = 0; i < list->count; ++i) send(list->entries[i].data, list->entries[i].length);
    OutputCompleteThree(&ctx, 0);
  }
  OutputClose(&ctx);
  return 0;
}
