#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the test scenarios.

Each seed is a small input in the target's own encoding (see the decoders in
fuzz_lifecycle.cpp, fuzz_reader.cpp and fuzz_packbits.cpp): whole jobs in every
layout and both modes, form feeds, huge skips, refusals, failing allocations,
the widest pages with worst-case lines; streams for the reader; spans for line
compression; small ICC output profiles of every colour space a mode takes. Run it from anywhere; it rewrites fuzz/corpus/.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# --- fuzz_lifecycle ---------------------------------------------------------

# Code indices (the order of the decoder's code tables) of one print mode per
# layout: media, variant, colour planes only, ink set, colour mode, gradation.
LAYOUT_CODES = {
    1: (0, 0, 0, 0, 0, 0),   # C M Y, 1 bit
    2: (0, 0, 0, 1, 2, 2),   # K alone, 2 bits
    3: (0, 0, 0, 2, 0, 2),   # C M Y K, 2 bits
    4: (14, 0, 0, 0, 0, 3),  # six planes from three 4-bit planes
}
SPECIAL_WIDTHS = [0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 63, 64, 127, 128, 129, 255, 256, 1000, 1016,
                  1017, 4800, 16122, 16123, 32244, 32245, 32767, -1, -32768]
INPUT_PLANES = {1: 3, 2: 1, 3: 4, 4: 3}


def width(w):
    """A branch byte, then the branch's own bytes."""
    if w in SPECIAL_WIDTHS:
        return bytes([128 + (SPECIAL_WIDTHS.index(w) - 128) % len(SPECIAL_WIDTHS)])
    if 1 <= w <= 200:
        return bytes([0, w - 1])
    assert 1 <= w <= 4096
    return bytes([192]) + u16(w - 1)


def flag(form_feed):
    return bytes([10 if form_feed else 0])


def settings(layout, w, form_feed=False):
    """Explicit settings: the arbitrary-fields branch with valid codes."""
    return bytes([208]) + bytes(LAYOUT_CODES[layout]) + width(w) + flag(form_feed)


def reuse():
    return bytes([112, 0])


def init_two(layout, w, form_feed=False):
    return bytes([16]) + settings(layout, w, form_feed)


def init_part_reuse():
    return bytes([32]) + reuse()


def init_part(layout, w, form_feed=False):
    return bytes([32]) + settings(layout, w, form_feed)


def line_step(step):
    """Line number: last + step."""
    if 1 <= step <= 4:
        return bytes([0, step - 1])
    assert 2 <= step <= 300
    return bytes([120]) + u16(step - 2)


def huge_line(below_max):
    return bytes([176]) + u16(below_max)


def skip_gap(commands):
    """Line number: last + commands * 32,767 bands (78 to 92 commands)."""
    return bytes([184, commands - 78, 0])


def plane(fill):
    """A full-width plane line with contents: 'zero', 'ones', 'worst', a seed
    (int) for random bytes, or ('pixel', seed)."""
    if fill is None:
        return bytes([170])  # null data
    if fill == "zero":
        return bytes([0, 0])
    if fill == "ones":
        return bytes([0, 5])
    if fill == "worst":
        return bytes([0, 6])
    if isinstance(fill, tuple):
        return bytes([0, 3]) + u32(fill[1])
    return bytes([0, 1]) + u32(fill)


def outside(variant, params, seed):
    """A plane line outside the contract (decoder variants 0-6), random bytes."""
    return bytes([200 + variant]) + params + bytes([1]) + u32(seed)


def margins(left, right, fill_seed):
    # Range(0, w) and Range(0, w - left) read one byte each for pages up to
    # 255 pixels wide.
    return bytes([120, left, right, 1]) + u32(fill_seed)


def produce(step, planes, complete=True):
    head = bytes([56 if complete else 120])
    body = (step if isinstance(step, bytes) else line_step(step)) + b"".join(planes)
    return head + body + (bytes([128]) if complete else b"")


def flush():
    return bytes([184, 128])


def form_feed(delta):
    """A form feed at the last line + delta (-10 to 10), then its completion."""
    return bytes([200, 0, delta + 10, 128])


def complete():
    return bytes([136, 128])


def close():
    return bytes([216])


def arm(n):
    return bytes([232, n - 1])


def job_pages(layout, w, feed, pages):
    out = init_two(layout, w, feed)
    n = INPUT_PLANES[layout]
    for p in range(pages):
        out += init_part_reuse()
        for i, step in enumerate([4, 17, 1, 40 + p]):
            fills = [(i * 7 + d + p) * 31 + 1 if (i + d) % 3 else None for d in range(n)]
            out += produce(step, [plane(f) for f in fills])
        out += form_feed(-3 + 6 * p) if feed else flush()
    if feed:
        out += flush()
    return out


def lifecycle_seeds():
    seeds = {}
    for layout in (1, 2, 3, 4):
        seeds[f"job_layout{layout}_normal"] = job_pages(layout, 64, False, 2)
        seeds[f"job_layout{layout}_formfeed"] = job_pages(layout, 64, True, 3)
    # Huge skips: line numbers near 2^31, so a skip needs thousands of commands.
    seeds["huge_skips"] = (init_two(2, 32) + init_part_reuse() + produce(3, [plane(5)]) +
                           produce(huge_line(2000), [plane(9)]) + produce(1, [plane("ones")]) + flush() +
                           init_part_reuse() + produce(huge_line(100), [plane(11)]) + flush())
    # A finished band behind skips whose list needs 88 or 89 entries: the
    # skip commands, the selection and one block per plane.
    output_planes = {1: 3, 2: 1, 3: 4, 4: 6}
    for layout in (1, 2, 3, 4):
        n = INPUT_PLANES[layout]
        for entries in (88, 89):
            commands = entries - 1 - output_planes[layout]
            seeds[f"list_of_{entries}_entries_layout{layout}"] = (
                init_two(layout, 32) + init_part_reuse() + produce(skip_gap(commands), [plane("worst")] * n) +
                produce(8, [plane("worst")] * n) + flush())
    # A form feed before any page: the page header and the form-feed byte.
    seeds["formfeed_flush_first"] = init_two(1, 64, True) + flush()
    # Refusals in the middle of a job.
    # Before a page is set up the decoder reads the plane count (1 + b % 4).
    seeds["refusals"] = (bytes([56]) + line_step(1) + bytes([3]) + plane(3) * 4 + bytes([128]) +
                         complete() + flush() + form_feed(0) + init_part(1, 64) +
                         init_two(1, 64) + init_two(1, 64) + init_part(1, 64) +
                         produce(5, [plane(1), plane(2), plane(3)]) +
                         produce(bytes([200, 0]), [plane(4)] * 3) +                         # same number
                         produce(1, [outside(0, bytes([5]), 6), plane(1), plane(2)]) +      # negative left
                         produce(1, [plane(1), outside(3, bytes([9]), 7), plane(2)]) +      # beyond the page
                         produce(1, [plane(1), plane(2), outside(2, bytes([3, 2]), 8)]) +   # negative count
                         produce(9, [margins(3, 5, 77), plane(8), plane(None)]) +
                         bytes([226, 240, 3, 248, 1]) + complete() + flush())
    # Allocations that fail in page setup and in producing calls.
    seeds["failing_allocations"] = (init_two(3, 64) + arm(1) + init_part_reuse() + init_part_reuse() +
                                    produce(2, [plane(1), plane(2), plane(3), plane(4)]) +
                                    arm(1) + produce(30, [plane(5)] * 4) + arm(2) + produce(200, [plane(6)] * 4) +
                                    produce(9, [plane(7)] * 4) + arm(1) + flush() + flush())
    # The widest 2-bit page with worst-case lines on all eight lines of a band.
    seeds["widest_2bit_worst_case"] = (init_two(2, 32244) + init_part_reuse() +
                                       b"".join(produce(1, [plane("worst")]) for _ in range(8)) + flush())
    seeds["widest_4bit_worst_case"] = (init_two(4, 16122) + init_part_reuse() +
                                       b"".join(produce(1, [plane("worst")] * 3) for _ in range(8)) + flush())
    seeds["too_wide_then_widest"] = (init_two(1, 32767) + init_part(2, 32245) + init_part(1, 32767) +
                                     produce(1, [plane("worst")] * 3) + flush())
    # Form-feed pages whose print mode changes.
    seeds["formfeed_mode_change"] = (init_two(1, 64, True) + init_part_reuse() + produce(1, [plane(3)] * 3) +
                                     form_feed(5) + init_part(3, 64, True) + init_part(1, 32, True) +
                                     produce(9, [plane(4)] * 3) + form_feed(0) + flush())
    return seeds


# --- fuzz_reader ------------------------------------------------------------

def command(letter, data):
    return b"\x1b(" + letter + u16(len(data)) + data


def block(records):
    return command(b"F", b"".join(records))


def reader_seeds():
    blank8 = [b"\x80"] * 8
    line = [b"\x00\x00\x01\xaa\xbb\xfd\x33\x80"] + [b"\x80"] * 7
    page = (command(b"b", b"\x01") + command(b"I", b"\x01") + command(b"J", b"\x08") +
            command(b"e", b"\x00\x03") + command(b"L", b"CMY") + block(line) + block(blank8) + block([]))
    return {
        "page": b"\x08" + page,
        "formfeed_strip": b"\x08" + page + command(b"I", b"\x01") + command(b"J", b"\x08") + b"\x0c",
        "six_planes": b"\x08" + command(b"J", b"\x08") + command(b"L", b"CMY\xc3\xcd\xd9") +
                      b"".join(block(line) for _ in range(6)),
        "skips": b"\x00" + command(b"e", b"\x7f\xff") + command(b"e", b"\x00\x01"),
        "truncated": b"\x08" + page[:-3],
    }


# --- fuzz_packbits ----------------------------------------------------------

def packbits_seeds():
    return {
        "worst_case_full_band": u16(8060) + bytes([7]) + (bytes([6, 20]) + u16(0)) * 8,
        "spans_mixed": u16(300) + bytes([3]) + bytes([1]) + u32(99) + bytes([200]) + u16(5) + u16(40) +
                       bytes([4]) + u32(7) + bytes([20]) + u16(0) + bytes([0, 0, 0, 8]),
        "ones_one_bit": u16(4095) + bytes([0, 5, 250]),
    }


# --- fuzz_output_profile ----------------------------------------------------

def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def icc(cls, space, pcs, tags):
    """A version 2 profile: header, tag table, tags (each 4-byte aligned)."""
    table = struct.pack(">I", len(tags))
    data = b""
    offset = 128 + 4 + 12 * len(tags)
    for sig, body in tags:
        body += b"\0" * (-len(body) % 4)
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = 128 + len(table) + len(data)
    header = (struct.pack(">I", size) + b"\0" * 4 + struct.pack(">I", 0x02100000) + cls + space + pcs +
              b"\0" * 12 + b"acsp" + b"\0" * 24 + struct.pack(">I", 0) + s15(0.9642) + s15(1.0) +
              s15(0.8249) + b"\0" * 48)
    assert len(header) == 128
    return header + table + data


def xyz(x, y, z):
    return b"XYZ " + b"\0" * 4 + s15(x) + s15(y) + s15(z)


def lut16(inputs, outputs, grid, clut):
    """lut16Type with identity matrix and curves, two entries each."""
    body = b"mft2" + b"\0" * 4 + bytes([inputs, outputs, grid, 0])
    for v in (1, 0, 0, 0, 1, 0, 0, 0, 1):
        body += s15(v)
    body += be16(2) + be16(2)
    body += (be16(0) + be16(65535)) * inputs
    body += b"".join(be16(v) for v in clut)
    body += (be16(0) + be16(65535)) * outputs
    return body


def lab_to_ink(inks, grid=2):
    """A Lab to device table: ink grows as L* falls; a* and b* shift it."""
    clut = []
    for i in range(grid ** 3):
        l, a, b = (i // (grid * grid)) % grid, (i // grid) % grid, i % grid
        dark = 1.0 - l / (grid - 1)
        for ch in range(inks):
            v = dark * (0.6 + 0.2 * ((a + b + ch) % 2))
            clut.append(int(round(65535 * min(v, 1.0))))
    return clut


def ink_to_lab(inks, grid=2):
    clut = []
    for i in range(grid ** inks):
        coverage = sum((i // grid ** k) % grid for k in range(inks)) / (inks * (grid - 1))
        clut += [int(round(65535 * (1 - coverage))), 0x8080, 0x8080]
    return clut


def output_profile(space, inks):
    return icc(b"prtr", space, b"Lab ",
               [(b"wtpt", xyz(0.9642, 1.0, 0.8249)),
                (b"A2B0", lut16(inks, 3, 2, ink_to_lab(inks))),
                (b"B2A0", lut16(3, inks, 2, lab_to_ink(inks)))])


def grey_profile(cls=b"prtr"):
    curve = b"curv" + b"\0" * 4 + struct.pack(">I", 1) + be16(0x01CD)  # gamma 1.8
    return icc(cls, b"GRAY", b"XYZ ", [(b"wtpt", xyz(0.9642, 1.0, 0.8249)), (b"kTRC", curve)])


# The target's first byte picks the mode (0 four inks, 1 three inks, 2 black
# alone, 3 six planes), the second the intent (0 auto to 4 absolute).
def profile_seeds():
    cmyk, cmy, grey = output_profile(b"CMYK", 4), output_profile(b"CMY ", 3), grey_profile()
    seeds = {
        "cmyk_perceptual": bytes([0, 1]) + cmyk,
        "cmyk_absolute": bytes([0, 4]) + cmyk,
        "cmy_relative": bytes([1, 2]) + cmy,
        "cmy_six_planes": bytes([3, 3]) + cmy,
        "grey_black_alone": bytes([2, 0]) + grey,
        "grey_display_class": bytes([2, 0]) + grey_profile(b"mntr"),
        "cmyk_for_black_alone": bytes([2, 0]) + cmyk,
        "cmyk_truncated": bytes([0, 0]) + cmyk[:len(cmyk) // 2],
        "header_only": bytes([0, 0]) + cmyk[:128],
        # Header fields that name no class or colour space lcms2 knows.
        "space_unknown": bytes([0, 0]) + cmyk[:16] + b"\xbf\xb3\x3a\xb2" + cmyk[20:],
        "class_unknown": bytes([0, 0]) + cmyk[:12] + b"\xfe\xff\xff\xff" + cmyk[16:],
    }
    return seeds


# The targets that drive the module take the vector level from the input's
# last byte (0 portable, 1 SSE2, 2 AVX2): each of their seeds is written
# once per level.
LEVELS = {"portable": 0, "sse2": 1, "avx2": 2}


def at_every_level(seeds):
    return {name + "_" + level: data + bytes([value])
            for name, data in seeds.items() for level, value in LEVELS.items()}


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_lifecycle", at_every_level(lifecycle_seeds()))
    write("fuzz_reader", reader_seeds())
    write("fuzz_packbits", at_every_level(packbits_seeds()))
    write("fuzz_output_profile", profile_seeds())
