#!/bin/bash
# PDF -> Ghostscript (cups and pwgraster devices; 8-bit sRGB and sGray; A4
# at 600 dpi) -> rastertoinkband -> inkband check and decode. The stream is
# compared byte for byte with `inkband encode` in the same mode and halftone
# on the same raster's pixels: the padded pages written as PNM files
# (inkband_filter_raster_to_pnm) and encoded as the pages themselves
# (--paper image).
#
#   ghostscript_test.sh FILTER INKBAND MODE_TABLE RASTER_TO_PNM
set -euo pipefail
filter=$1 inkband=$2 modes=$3 to_pnm=$4
source "$(dirname "$0")/print_path_lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

make_pdf "$dir/doc.pdf"
different=0
for device in cups pwgraster; do
  for space in 19 18; do
    colour=colour
    [ $space = 18 ] && colour=grey
    echo "== $device, colour space $space ($colour)"
    mode=$("$modes" --lookup 0 normal $colour)
    rm -f "$dir/raster" "$dir"/page-*.pnm
    mkfifo "$dir/raster"
    # The raster goes to the filter and, through the fifo, into PNM files.
    "$to_pnm" 4961x7017 0,0 "$dir/page" < "$dir/raster" 2> "$dir/pnm.err" &
    pnm=$!
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=$device -r600 -sPAPERSIZE=a4 \
       -dcupsColorSpace=$space -dcupsBitsPerColor=8 -sOutputFile=- "$dir/doc.pdf" 2> "$dir/gs.err" |
      tee "$dir/raster" | "$filter" 1 user title 1 "" > "$dir/out.prn" 2> "$dir/filter.err" ||
      { cat "$dir/gs.err" "$dir/filter.err" >&2; fail "the filter failed"; }
    wait $pnm || { cat "$dir/pnm.err" >&2; fail "the raster's pixels were not written"; }
    # Ghostscript's A4 is 4958 x 7017 pixels: on the paper table's A4
    # (4961 x 7016) it keeps its last line, at the paper's corner.
    expect_line "$dir/filter.err" "DEBUG: page 1: 4958x7017 "
    expect_line "$dir/filter.err" "raster on A4 (4961x7017) at 0,0"
    expect_line "$dir/filter.err" "INFO: page 1: print mode $mode, ordered dither"
    expect_line "$dir/filter.err" "INFO: page 2: print mode $mode, ordered dither"
    expect_line "$dir/filter.err" "PAGE: 2 1"
    expect_line "$dir/filter.err" "ATTR: job-impressions-completed=2"
    "$inkband" encode --paper image --mode "$mode" --halftone ordered -q -o "$dir/tool.prn" \
      "$dir/page-1.pnm" "$dir/page-2.pnm" || fail "inkband encode failed on the raster's pixels"
    if ! cmp "$dir/out.prn" "$dir/tool.prn"; then
      echo "MISMATCH: the filter's stream ($(stat -c %s "$dir/out.prn") bytes) is not inkband encode's" \
           "($(stat -c %s "$dir/tool.prn") bytes) in mode $mode" >&2
      # Where the two part, said once (decoding the planes takes a while).
      [ $different = 1 ] || explain_difference "$dir" "$mode" 4961 7017 2
      different=1
    fi
    "$inkband" check "$dir/out.prn" --mode "$mode" > "$dir/check.txt" 2>&1 || { cat "$dir/check.txt"; fail "check"; }
    expect_line "$dir/check.txt" "well-formed, 2 pages"
    "$inkband" decode "$dir/out.prn" --mode "$mode" -o "$dir/preview.png" --scale 16 > "$dir/decode.txt" 2>&1 ||
      { cat "$dir/decode.txt"; fail "decode"; }
    [ -s "$dir/preview.png" ] && [ -s "$dir/preview-2.png" ] || fail "decode wrote no previews of two pages"
    ls "$dir"/preview*.png
  done
done
[ $different = 0 ] || fail "the filter's stream is not inkband encode's on the same pixels"
echo "PASS"
