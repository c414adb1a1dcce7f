/*
 * inkband: output module of an inkjet printer driver.
 *
 * The module turns raster lines, already reduced to a few ink levels per
 * pixel, into the printer's command stream. It performs no I/O: every
 * producing call hands back a list of (address, length) pieces that point
 * into buffers the module owns. The caller sends the pieces in order and then
 * acknowledges the list with OutputCompleteThree; only that acknowledgement
 * lets the module reuse or free the buffers.
 *
 * A job runs:
 *   OutputOpen -> OutputInitTwo -> per page { OutputInitPart ->
 *   per line { OutputProduceThree, send, OutputCompleteThree } ->
 *   OutputFlushThree (or OutputFormFeedThree in form-feed mode), send,
 *   OutputCompleteThree } -> [form-feed mode: OutputFlushThree, send,
 *   OutputCompleteThree] -> OutputClose
 *
 * Every export except OutputClose returns a 16-bit status word; bit 15 set
 * means failure. Test results with INKBAND_FAILED(status), never against 0:
 * OutputOpen succeeds with 0x0200.
 *
 * Threads: the module starts none and keeps no writable state outside its
 * contexts. One context must not be used by two calls at once; different
 * contexts are independent.
 */
#ifndef INKBAND_OUTPUT_H
#define INKBAND_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention: __stdcall on 32-bit Windows (the callee pops its
 * argument slots), the platform's C convention everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define INKBAND_CALL __stdcall
#else
#define INKBAND_CALL
#endif

/* Export macro. On Windows the module's .def file alone exports the
 * undecorated names, so the module itself is built with INKBAND_BUILDING and
 * users get dllimport. On ELF the names get default visibility. */
#if defined(_WIN32)
#if defined(INKBAND_BUILDING) || defined(INKBAND_STATIC)
#define INKBAND_API
#else
#define INKBAND_API __declspec(dllimport)
#endif
#else
#define INKBAND_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Status words
 * ------------------------------------------------------------------------ */

typedef uint16_t StatusWord;

#define INKBAND_STATUS_LIST(X)                                                \
  X(StatusOk, 0x0000)             /* the call did its work */                 \
  X(StatusOpened, 0x0200)         /* OutputOpen created a context */          \
  X(StatusOpenFailed, 0x8200)     /* OutputOpen: null handle or no memory */  \
  X(StatusRefused, 0xFF80)        /* no context, bad argument or setting */   \
  X(StatusNoMemory, 0xFF94)       /* an allocation failed; nothing changed */ \
  X(StatusNotAllowed, 0xFF00)     /* not allowed in the lifecycle state */    \
  X(StatusLifecycleError, 0xFFFF) /* never allowed by this job's table */

#define INKBAND_STATUS_ENUM(name, value) name = value,
enum { INKBAND_STATUS_LIST(INKBAND_STATUS_ENUM) };
#undef INKBAND_STATUS_ENUM

#define INKBAND_FAILED(status) ((((unsigned)(status)) & 0x8000u) != 0u)

/* ------------------------------------------------------------------------
 * Caller-visible records
 *
 * 32-bit Windows: packed as the offsets below say (4-byte pointers).
 * 64-bit Windows and Linux: natural alignment (8-byte pointers), offsets in
 * the second column.
 * ------------------------------------------------------------------------ */

/* One piece of the command stream, inside a module-owned buffer. */
typedef struct OutputEntry {   /* 8 bytes (32-bit) / 16 bytes (64-bit) */
  const uint8_t *data;         /* +0 / +0  first byte of the piece */
  uint32_t length;             /* +4 / +8  byte count, below 65,536 */
} OutputEntry;

/* The list a producing call hands out; owned by the module. */
typedef struct OutputList {    /* 8 bytes (32-bit) / 16 bytes (64-bit) */
  int16_t count;               /* +0 / +0  number of valid entries */
  int16_t pad;                 /* +2 / +2  0 */
  OutputEntry *entries;        /* +4 / +8  null before the first producing call */
} OutputList;

/* One line of one plane, as the caller passes it. The pixel range is pixels
 * left to width - right - 1; left == width marks a line with nothing to print.
 * At b bits per pixel a byte holds 8 / b pixels, the first in its most
 * significant bits; a pixel is inked when its value is not zero. */
typedef struct PlaneLine {     /* 12 bytes (32-bit) / 16 bytes (64-bit) */
  uint8_t *data;               /* +0 / +0  the line's bytes; null: no data */
  int16_t width;               /* +4 / +8  line length in pixels */
  int16_t left;                /* +6 / +10 first pixel of the range */
  int16_t right;               /* +8 / +12 pixels excluded at the end */
  int16_t pad;                 /* +10 / +14 not read */
} PlaneLine;

/* One raster line of all input planes. Only the first inputPlaneCount
 * entries of planeLines are read (3, 1, 4 or 3 by plane layout), so a caller
 * may allocate just 4 + 12 * count bytes (32-bit). */
typedef struct RasterLine {    /* 52 bytes (32-bit) / 72 bytes (64-bit) */
  int32_t lineNumber;          /* +0 / +0  counted from 0 at the top of the page */
  PlaneLine planeLines[4];     /* +4 / +8  one per input plane, in plane order */
} RasterLine;

/* The caller's 534-byte job settings record, little-endian. The module reads
 * these signed 16-bit fields only, by offset: */
#define INKBAND_SETTINGS_SIZE 534
#define INKBAND_SETTINGS_MEDIA_CODE 2           /* 0,7,8,16,27,28,42,50,51,54,63,68,70,71,72,160 */
#define INKBAND_SETTINGS_COLOR_MODE 16          /* 0, 1, 2 */
#define INKBAND_SETTINGS_FORM_FEED_FLAG 26      /* 1: form-feed mode */
#define INKBAND_SETTINGS_GRADATION_CODE 94      /* 0, 5, 10, 15 */
#define INKBAND_SETTINGS_INK_SET_CODE 104       /* 1, 2, 4 */
#define INKBAND_SETTINGS_COLOR_PLANES_ONLY 106  /* 0, 1 */
#define INKBAND_SETTINGS_MEDIA_VARIANT 108      /* 0, 1, 2 */
#define INKBAND_SETTINGS_LINE_WIDTH 124         /* 0 to 32767 pixels */

typedef struct JobSettings {
  uint8_t bytes[INKBAND_SETTINGS_SIZE];
} JobSettings;

/* Stores one of those signed 16-bit fields, low byte first, at its offset
 * (an INKBAND_SETTINGS_* value). Inline: not an export of the library. */
static inline void OutputSetSettingsField(JobSettings *settings, int offset, int16_t value) {
  const uint16_t u = (uint16_t)value;
  settings->bytes[offset] = (uint8_t)(u & 0xFFu);
  settings->bytes[offset + 1] = (uint8_t)(u >> 8);
}

/* The widest lineWidth a page setup accepts, by the bits per pixel of the
 * print mode's output planes: a band of eight line records of the worst
 * case must fit a raster block's 16-bit length. 1-bit planes take the whole
 * field's range; the six-plane layout's output planes have 4 bits. */
#define INKBAND_MAX_LINE_WIDTH_1BIT 32767
#define INKBAND_MAX_LINE_WIDTH_2BIT 32244
#define INKBAND_MAX_LINE_WIDTH_4BIT 16122

/* The job's context, behind the caller's variable. Every export takes the
 * address of that variable (the handle), never the context itself. */
typedef struct OutputContext OutputContext;

/* ------------------------------------------------------------------------
 * Opening and closing a job
 * ------------------------------------------------------------------------ */

/* Creates a context and stores its address in *handle.
 * Returns StatusOpened (0x0200), or StatusOpenFailed (0x8200) when handle is
 * null or an allocation failed; then *handle is null (when handle is not)
 * and nothing stays allocated. */
INKBAND_API StatusWord INKBAND_CALL OutputOpen(OutputContext **handle);

/* Frees the context and everything it holds, in any lifecycle state, and
 * sets *handle to null. A null handle or a null *handle does nothing.
 * Lists handed out before are invalid afterwards. */
INKBAND_API void INKBAND_CALL OutputClose(OutputContext **handle);

/* ------------------------------------------------------------------------
 * Job and page setup
 * ------------------------------------------------------------------------ */

/* Accepts the job settings, once per context, directly after OutputOpen.
 * settingsSize: the record's size; its low 16 bits must be 534.
 * A formFeedFlag of 1 selects form-feed mode for the whole job. That choice
 * is made first and stays even when the call is then refused (a wrong size
 * or no print mode): the context is then in form-feed mode's first state,
 * every later OutputInitTwo returns StatusLifecycleError, and only
 * OutputClose remains; open a new context to try again. A refused call
 * without form-feed mode changes nothing and may be repeated.
 * Returns StatusOk; StatusRefused for no context, a null settings address,
 * a wrong size or a setting combination without a print mode;
 * StatusLifecycleError when the context has left its first state;
 * StatusNotAllowed when the lifecycle refuses. */
INKBAND_API StatusWord INKBAND_CALL OutputInitTwo(OutputContext **handle,
                                                 const JobSettings *settings,
                                                 int32_t settingsSize);

/* Sets up a page from the settings: planes, depths, buffers. Call it at the
 * start of every page. In form-feed mode the later pages keep the first
 * page's buffers and must use the same print mode and no larger lineWidth.
 * Returns StatusOk; StatusRefused for no context, a null settings address,
 * settings without a print mode, a negative lineWidth, a lineWidth too large
 * for the print mode's depth, or (form-feed mode, later pages) another print
 * mode or a larger lineWidth; StatusNoMemory when a buffer can't be
 * allocated (nothing changed: the call can be repeated); StatusNotAllowed
 * out of order. A refused call changes nothing. */
INKBAND_API StatusWord INKBAND_CALL OutputInitPart(OutputContext **handle,
                                                  const JobSettings *settings);

/* ------------------------------------------------------------------------
 * Producing output
 *
 * Each producing call stores the address of the context's one OutputList in
 * *list. The list and the bytes its entries point to stay valid and
 * unchanged until OutputCompleteThree or OutputClose; send the entries in
 * order before then. A refused call writes nothing through list and changes
 * nothing. StatusNoMemory means nothing changed: repeat the call.
 * ------------------------------------------------------------------------ */

/* Takes one raster line. Line numbers must increase strictly within a page.
 * In the six-plane layout the call also overwrites some of the caller's line
 * bytes (edge pixels outside the range and bytes before left are cleared).
 * Returns StatusOk; StatusRefused for no context, a null rasterLine or list,
 * a negative or non-increasing line number, or a plane line with a negative
 * left or right, a negative pixel count, or width - right beyond the page's
 * lineWidth; StatusNoMemory; StatusNotAllowed out of order. */
INKBAND_API StatusWord INKBAND_CALL OutputProduceThree(OutputContext **handle,
                                                      const RasterLine *rasterLine,
                                                      OutputList **list);

/* Ends a page (normal mode) or the job (form-feed mode): sends the band
 * still being built. Returns StatusOk; StatusRefused for no context or a
 * null list; StatusNoMemory; StatusNotAllowed out of order. */
INKBAND_API StatusWord INKBAND_CALL OutputFlushThree(OutputContext **handle,
                                                    OutputList **list);

/* Form-feed mode: ends a page at feedLines raster lines; the band being
 * built is sent only when all its lines lie below feedLines.
 * Returns StatusOk; StatusRefused for no context, a null list, or form-feed
 * mode off (after the lifecycle check); StatusLifecycleError in normal mode;
 * StatusNoMemory; StatusNotAllowed out of order. */
INKBAND_API StatusWord INKBAND_CALL OutputFormFeedThree(OutputContext **handle,
                                                       OutputList **list,
                                                       int32_t feedLines);

/* Acknowledges the list of the last producing call: its entries become
 * invalid and the module recycles the buffers. reserved is not read.
 * Returns StatusOk; StatusRefused for no context; StatusNotAllowed when no
 * producing call is pending. Never allocates. */
INKBAND_API StatusWord INKBAND_CALL OutputCompleteThree(OutputContext **handle,
                                                       intptr_t reserved);

/* ------------------------------------------------------------------------
 * Placeholders: exported for the driver's table, they read no argument and
 * return StatusRefused on every call.
 * ------------------------------------------------------------------------ */

INKBAND_API StatusWord INKBAND_CALL OutputInit(void *a, void *b);
INKBAND_API StatusWord INKBAND_CALL OutputProduce(void *a, void *b, void *c);
INKBAND_API StatusWord INKBAND_CALL OutputProduceTwo(void *a, void *b, void *c);
INKBAND_API StatusWord INKBAND_CALL OutputFlush(void *a, void *b);
INKBAND_API StatusWord INKBAND_CALL OutputFormFeed(void *a, void *b, void *c);
INKBAND_API StatusWord INKBAND_CALL OutputComplete(void *a, void *b);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks, for both pointer sizes (C++ and C11 compilers; a C99
 * compiler takes the header without them). */
#if defined(__cplusplus)
#define INKBAND_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define INKBAND_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if !defined(INKBAND_STATIC_ASSERT)
/* no layout checks */
#elif UINTPTR_MAX == 0xFFFFFFFFu
INKBAND_STATIC_ASSERT(sizeof(OutputEntry) == 8 && offsetof(OutputEntry, length) == 4, "OutputEntry");
INKBAND_STATIC_ASSERT(sizeof(OutputList) == 8 && offsetof(OutputList, entries) == 4, "OutputList");
INKBAND_STATIC_ASSERT(sizeof(PlaneLine) == 12 && offsetof(PlaneLine, width) == 4 &&
                          offsetof(PlaneLine, left) == 6 && offsetof(PlaneLine, right) == 8,
                      "PlaneLine");
INKBAND_STATIC_ASSERT(offsetof(RasterLine, planeLines) == 4 && sizeof(RasterLine) == 52, "RasterLine");
#else
INKBAND_STATIC_ASSERT(sizeof(OutputEntry) == 16 && offsetof(OutputEntry, length) == 8, "OutputEntry");
INKBAND_STATIC_ASSERT(sizeof(OutputList) == 16 && offsetof(OutputList, entries) == 8, "OutputList");
INKBAND_STATIC_ASSERT(sizeof(PlaneLine) == 16 && offsetof(PlaneLine, width) == 8 &&
                          offsetof(PlaneLine, left) == 10 && offsetof(PlaneLine, right) == 12,
                      "PlaneLine");
INKBAND_STATIC_ASSERT(offsetof(RasterLine, planeLines) == 8 && sizeof(RasterLine) == 72, "RasterLine");
#endif
#if defined(INKBAND_STATIC_ASSERT)
INKBAND_STATIC_ASSERT(sizeof(JobSettings) == 534, "JobSettings");
#undef INKBAND_STATIC_ASSERT
#endif

#endif /* INKBAND_OUTPUT_H */
