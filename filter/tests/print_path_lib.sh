# Shared by the print-path test scripts: fixtures made with Ghostscript from
# PostScript written here, and checks.

# A two-page A4 PDF: colour patches, text and a grey ramp on page 1, a grey
# patch and a black line on page 2.
make_pdf() {
  local pdf=$1 ps=${1%.pdf}.ps
  cat > "$ps" <<'PS'
%!PS-Adobe-3.0
%%Pages: 2
%%Page: 1 1
<< /PageSize [595 842] >> setpagedevice
1 0 0 setrgbcolor 72 600 150 150 rectfill
0 0.6 1 setrgbcolor 250 600 150 150 rectfill
0.2 0.8 0.2 setrgbcolor 420 600 100 150 rectfill
0 0 0 setrgbcolor /Helvetica findfont 28 scalefont setfont 72 500 moveto (inkband test page) show
0 1 100 { dup 100 div 1 exch sub setgray 72 exch 3 mul 150 add 450 3 rectfill } for
showpage
%%Page: 2 2
<< /PageSize [595 842] >> setpagedevice
0.5 setgray 100 100 400 300 rectfill
0 setgray 4 setlinewidth 100 500 moveto 500 700 lineto stroke
showpage
%%EOF
PS
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$pdf" "$ps"
}

# A 600 x 400 pixel PNG with three colour bars.
make_png() {
  local png=$1 ps=${1%.png}.ps
  cat > "$ps" <<'PS'
%!PS
<< /PageSize [144 96] >> setpagedevice
1 0 0 setrgbcolor 0 0 48 96 rectfill
0 1 0 setrgbcolor 48 0 48 96 rectfill
0 0 1 setrgbcolor 96 0 48 96 rectfill
showpage
PS
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r300 -o "$png" "$ps"
}

# stage_filter FILTER DIR: puts the filter into DIR/filter/rastertoinkband
# (mode 0755, as CUPS wants it) with what it needs to run, so that the lp
# user the scheduler runs filters as can run it from a checkout it cannot
# enter (a clone in a 0700 home folder). Shared libraries it loads from
# outside the system's folders (the build tree's libinkband) are copied
# into DIR/filter-lib, and the filter is then a small script that starts the
# copy with them.
stage_filter() {
  local filter=$1 dest=$2 libs=() lib
  mkdir -p "$dest/filter" "$dest/filter-lib"
  chmod 0755 "$dest/filter-lib"
  while read -r lib; do
    case $lib in /lib/*|/lib64/*|/usr/*|"") ;; *) libs+=("$lib") ;; esac
  done < <(ldd "$filter" | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
  if [ ${#libs[@]} -eq 0 ]; then
    install -m 0755 "$filter" "$dest/filter/rastertoinkband"
    return
  fi
  for lib in "${libs[@]}"; do install -m 0644 "$lib" "$dest/filter-lib/"; done
  install -m 0755 "$filter" "$dest/filter-lib/rastertoinkband"
  cat > "$dest/filter/rastertoinkband" <<SCRIPT
#!/bin/sh
LD_LIBRARY_PATH='$dest/filter-lib' exec '$dest/filter-lib/rastertoinkband' "\$@"
SCRIPT
  chmod 0755 "$dest/filter/rastertoinkband"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_line FILE TEXT: FILE holds a line containing TEXT.
expect_line() {
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no \"$2\" in $1"; }
}

# explain_difference DIR MODE WIDTH HEIGHT PAGES: DIR/out.prn (the filter's)
# and DIR/tool.prn (inkband encode's) differ; says where they part, with the
# tool itself: the filter's stream decoded into its ink levels and encoded
# again from them. When that gives the filter's stream back, page geometry,
# mode and framing agree and only the levels (separation, halftone) differ.
explain_difference() {
  local dir=$1 mode=$2 width=$3 height=$4 pages=$5 planes=() p n
  rm -rf "$dir/planes" && mkdir "$dir/planes"
  "$inkband" decode "$dir/out.prn" --mode "$mode" --width "$width" --height "$height" \
    --planes "$dir/planes" -o "$dir/levels.png" --scale 16 -q || { echo "  inkband decode --planes failed" >&2; return 0; }
  # The mode's input planes in their order; the six-plane layout's are the
  # pageN-input-*.png files.
  for ((p = 1; p <= pages; p++)); do
    for n in C M Y K; do
      if [ -f "$dir/planes/page$p-input-$n.png" ]; then planes+=("$dir/planes/page$p-input-$n.png")
      elif [ -f "$dir/planes/page$p-$n.png" ] && ! ls "$dir/planes/page$p"-input-* > /dev/null 2>&1; then
        planes+=("$dir/planes/page$p-$n.png")
      fi
    done
  done
  "$inkband" encode --planes --mode "$mode" -q -o "$dir/levels.prn" "${planes[@]}" ||
    { echo "  inkband encode --planes failed" >&2; return 0; }
  if cmp -s "$dir/levels.prn" "$dir/out.prn"; then
    echo "  inkband encode --planes on the filter's own ink levels gives the filter's stream byte for byte:" \
         "page geometry, mode and framing agree; only the levels differ, so inkband encode separates or" \
         "halftones these pixels otherwise than the render library" >&2
  else
    echo "  inkband encode --planes on the filter's own ink levels does not give the filter's stream back:" \
         "the streams differ beyond the levels (page size, line widths or framing)" >&2
  fi
}
