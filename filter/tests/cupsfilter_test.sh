#!/bin/bash
# cupsfilter with the PPD, offline: a private cups-files.conf whose ServerBin
# holds links to the system's filters and a copy of ours (CUPS runs a
# filter only when neither its group nor others may write it), staged with
# the PPD outside the checkout. A PDF with
# several option combinations: each page prints in the mode the README's
# table documents (inkband_filter_mode_table --lookup), and the stream reads
# back as two pages of that mode.
#
#   cupsfilter_test.sh FILTER INKBAND MODE_TABLE PPD
set -euo pipefail
filter=$1 inkband=$2 modes=$3 ppd=$4
source "$(dirname "$0")/print_path_lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 0755 "$dir"

# The filter and the PPD are staged here: the filters run as lp and read
# the PPD, and lp may not enter the checkout (a clone in a 0700 home).
mkdir -p "$dir/serverbin/filter"
for f in /usr/lib/cups/filter/*; do ln -s "$f" "$dir/serverbin/filter/"; done
stage_filter "$filter" "$dir/serverbin"
install -m 0644 "$ppd" "$dir/inkband.ppd"
ppd=$dir/inkband.ppd
printf 'ServerBin %s\nDataDir /usr/share/cups\n' "$dir/serverbin" > "$dir/cups-files.conf"
make_pdf "$dir/doc.pdf"

# options | media quality colour | paper placement | halftone
cases=(
  "|0 normal colour|A4 (4961x7016) at 71,71|ordered dither"
  "-o cupsPrintQuality=Draft|0 draft colour|A4 (4961x7016) at 71,71|ordered dither"
  "-o print-quality=5 -o ColorModel=Gray|0 high grey|A4 (4961x7016) at 71,71|error diffusion"
  "-o MediaType=Media7 -o ColorModel=Black|7 normal black|A4 (4961x7016) at 71,71|ordered dither"
  "-o MediaType=Media50 -o cupsPrintQuality=High -o media=Letter|50 high colour|Letter (5100x6600) at 71,71|error diffusion"
  "-o cupsPrintQuality=Best -o ColorModel=ProcessGray -o MediaType=Media50|50 best process-grey|A4 (4961x7016) at 71,71|error diffusion"
  "-o InkbandHalftone=Diffusion -o PageSize=A5|0 normal colour|A5 (3496x4961) at 71,71|error diffusion"
  "-o media=Custom.100x150mm|0 normal colour|Custom (2362x3543) at 71,71|ordered dither"
)
for c in "${cases[@]}"; do
  IFS='|' read -r options asked place halftone <<< "$c"
  echo "== cupsfilter $options"
  mode=$("$modes" --lookup $asked)
  # shellcheck disable=SC2086
  cupsfilter -p "$ppd" -c "$dir/cups-files.conf" -e -m printer/inkband $options "$dir/doc.pdf" \
    > "$dir/out.prn" 2> "$dir/messages.txt" || { tail -30 "$dir/messages.txt" >&2; fail "cupsfilter $options"; }
  expect_line "$dir/messages.txt" "INFO: page 1: print mode $mode, $halftone"
  expect_line "$dir/messages.txt" "INFO: page 2: print mode $mode, $halftone"
  expect_line "$dir/messages.txt" "raster on $place"
  expect_line "$dir/messages.txt" "INFO: rastertoinkband (PID"
  grep -q "WARNING:\|ERROR:" "$dir/messages.txt" && grep "WARNING:\|ERROR:" "$dir/messages.txt" >&2 &&
    fail "warnings or errors for $options"
  "$inkband" check "$dir/out.prn" --mode "$mode" > "$dir/check.txt" 2>&1 || { cat "$dir/check.txt"; fail "check"; }
  expect_line "$dir/check.txt" "well-formed, 2 pages"
done
# The PPD's ICC output profiles: a profile of the ink model with the
# keyword the filter reads reaches it through the whole chain (the raster's
# producer leaves it alone: CUPS' own cupsICCProfile would go to
# Ghostscript) and the page's message names it.
echo "== cupsfilter, InkbandICCProfile"
"$modes" --write-profile "$("$modes" --lookup 0 normal colour)" "$dir/plain.icc"
chmod 0644 "$dir/plain.icc"
cp "$ppd" "$dir/profiled.ppd"
printf '*InkbandICCProfile RGB.Media0.600dpi/Plain paper: "%s"\n' "$dir/plain.icc" >> "$dir/profiled.ppd"
cupsfilter -p "$dir/profiled.ppd" -c "$dir/cups-files.conf" -e -m printer/inkband "$dir/doc.pdf" \
  > "$dir/out.prn" 2> "$dir/messages.txt" || { tail -30 "$dir/messages.txt" >&2; fail "cupsfilter with a profile"; }
mode=$("$modes" --lookup 0 normal colour)
expect_line "$dir/messages.txt" "INFO: page 1: print mode $mode, ordered dither, ICC profile \"Plain paper\""
grep -q "ERROR:" "$dir/messages.txt" && { grep "ERROR:" "$dir/messages.txt" >&2; fail "errors with a profile"; }
"$inkband" check "$dir/out.prn" --mode "$mode" > "$dir/check.txt" 2>&1 || { cat "$dir/check.txt"; fail "check"; }
expect_line "$dir/check.txt" "well-formed, 2 pages"
echo PASS
