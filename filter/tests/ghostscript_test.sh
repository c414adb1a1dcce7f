#!/bin/bash
# PDF -> Ghostscript (cups and pwgraster devices; 8-bit sRGB and sGray; A4
# at 600 dpi) -> rastertoinkband -> inkband check and decode. The stream is
# compared byte for byte with the one the render library's job writer makes
# from the same raster's pixels (inkband_filter_reference).
#
#   ghostscript_test.sh FILTER INKBAND MODE_TABLE REFERENCE
set -euo pipefail
filter=$1 inkband=$2 modes=$3 reference=$4
source "$(dirname "$0")/print_path_lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

make_pdf "$dir/doc.pdf"
for device in cups pwgraster; do
  for space in 19 18; do
    colour=colour
    [ $space = 18 ] && colour=grey
    echo "== $device, colour space $space ($colour)"
    mode=$("$modes" --lookup 0 normal $colour)
    rm -f "$dir/raster"
    mkfifo "$dir/raster"
    # The raster goes to the filter and, through the fifo, to the reference.
    "$reference" "$mode" ordered 4961x7017 0,0 < "$dir/raster" > "$dir/ref.prn" 2> "$dir/ref.err" &
    ref=$!
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=$device -r600 -sPAPERSIZE=a4 \
       -dcupsColorSpace=$space -dcupsBitsPerColor=8 -sOutputFile=- "$dir/doc.pdf" 2> "$dir/gs.err" |
      tee "$dir/raster" | "$filter" 1 user title 1 "" > "$dir/out.prn" 2> "$dir/filter.err" ||
      { cat "$dir/gs.err" "$dir/filter.err" >&2; fail "the filter failed"; }
    wait $ref || { cat "$dir/ref.err" >&2; fail "the reference failed"; }
    # Ghostscript's A4 is 4958 x 7017 pixels: on the paper table's A4
    # (4961 x 7016) it keeps its last line, at the paper's corner.
    expect_line "$dir/filter.err" "DEBUG: page 1: 4958x7017 "
    expect_line "$dir/filter.err" "raster on A4 (4961x7017) at 0,0"
    expect_line "$dir/filter.err" "INFO: page 1: print mode $mode, ordered dither"
    expect_line "$dir/filter.err" "INFO: page 2: print mode $mode, ordered dither"
    expect_line "$dir/filter.err" "PAGE: 2 1"
    expect_line "$dir/filter.err" "ATTR: job-impressions-completed=2"
    cmp "$dir/out.prn" "$dir/ref.prn" || fail "the filter's stream is not the render library's"
    "$inkband" check "$dir/out.prn" --mode "$mode" > "$dir/check.txt" 2>&1 || { cat "$dir/check.txt"; fail "check"; }
    expect_line "$dir/check.txt" "well-formed, 2 pages"
    "$inkband" decode "$dir/out.prn" --mode "$mode" -o "$dir/preview.png" --scale 16 > "$dir/decode.txt" 2>&1 ||
      { cat "$dir/decode.txt"; fail "decode"; }
    [ -s "$dir/preview.png" ] && [ -s "$dir/preview-2.png" ] || fail "decode wrote no previews of two pages"
    ls "$dir"/preview*.png
  done
done
echo "PASS"
