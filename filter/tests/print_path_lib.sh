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

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_line FILE TEXT: FILE holds a line containing TEXT.
expect_line() {
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no \"$2\" in $1"; }
}
