#!/bin/bash
# A private cupsd on localhost, inside its own network, mount and PID
# namespaces (nothing reaches or collides with the host: the loopback is the
# namespace's own, a tmpfs covers /run, CUPS_SERVER names the daemon), with
# its own directories; a queue made with the PPD and a file: device; lp of a
# PDF and of a PNG. Each job's stream arrives whole and reads back in the
# expected mode. The README's lpadmin line is run as written against the
# PPD as `cmake --install` puts it (installed into a scratch root, its
# folder mounted over cups-driverd's in the mount namespace). The test stops
# the daemon itself and checks that nothing it started is left; the
# namespace's end would take anything that was.
#
#   cupsd_test.sh FILTER INKBAND MODE_TABLE PPD BUILD PPD_DIR   (as root)
#
# BUILD: the build tree to install from; PPD_DIR: the folder the install
# rules put the PPD in (absolute).
set -euo pipefail
if [ "${INKBAND_CUPSD_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the private cupsd needs root for its namespaces"
    exit 77
  fi
  exec unshare --net --mount --pid --fork --mount-proc env INKBAND_CUPSD_NAMESPACE=1 bash "$0" "$@"
fi

filter=$1 inkband=$2 modes=$3 ppd=$4 build=$5 ppd_dir=$6
readme=$(dirname "$0")/../../README.md
source "$(dirname "$0")/print_path_lib.sh"
ip link set lo up
mount -t tmpfs -o mode=0755 tmpfs /run
dir=$(mktemp -d)
cupsd_pid=
cleanup() {
  if [ -n "$cupsd_pid" ]; then kill "$cupsd_pid" 2> /dev/null || true; wait "$cupsd_pid" 2> /dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 0755 "$dir"

# ServerBin: the system's programs, the filter folder with links to the
# system's filters and a copy of ours.
mkdir -p "$dir/serverbin/filter" "$dir/etc/ppd" "$dir/etc/ssl" "$dir/spool" "$dir/tmp" "$dir/cache" \
         "$dir/state" "$dir/log" "$dir/out" /run/cups
for d in /usr/lib/cups/*; do
  [ "$(basename "$d")" = filter ] || ln -s "$d" "$dir/serverbin/"
done
for f in /usr/lib/cups/filter/*; do ln -s "$f" "$dir/serverbin/filter/"; done
# The scheduler runs the filter as lp, which may not enter the checkout (a
# clone in a 0700 home): it runs a staged copy. (lpadmin, run as root,
# sends the PPD to the scheduler, which keeps its own copy.)
stage_filter "$filter" "$dir/serverbin"
chgrp lp "$dir/spool" "$dir/cache" && chmod 0770 "$dir/spool" "$dir/cache"
chmod 1777 "$dir/tmp" "$dir/out"

cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
ServerBin $dir/serverbin
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
SystemGroup root
CONF
cat > "$dir/etc/cupsd.conf" <<CONF
LogLevel debug
Listen 127.0.0.1:631
Listen /run/cups/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
export CUPS_SERVER=127.0.0.1:631

cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" &
cupsd_pid=$!
for _ in $(seq 100); do
  lpstat -r 2> /dev/null | grep -q "is running" && break
  sleep 0.1
done
lpstat -r | grep -q "is running" || { cat "$dir/log/error_log" >&2; fail "cupsd did not start"; }

# The README's line, as a new user types it, finds the installed PPD by
# the name cups-driverd gives it.
DESTDIR="$dir/root" cmake --install "$build" --component printer-driver-inkband > /dev/null
models=$(dirname "$ppd_dir")
[ -d "$models" ] || fail "cups-driverd's folder $models is missing"
mount --bind "$dir/root$models" "$models"
line=$(grep -m1 '^lpadmin -p inkjet .* -m [^ ]*inkband\.ppd' "$readme") || fail "README.md has no lpadmin line for the PPD"
name=$(sed -n 's/.* -m \([^ ]*\).*/\1/p' <<< "$line")
lpinfo -m 2> /dev/null | grep -q "^$name " || fail "lpinfo -m does not list $name: $(lpinfo -m 2>&1 | grep -i inkband)"
bash -c "$line" 2>&1 | grep -v "deprecated" || true
lpstat -p inkjet 2> /dev/null | grep -q "enabled" || fail "the README's line made no queue: $line"
lpadmin -x inkjet
echo "README: $line"

lpadmin -p inkband -E -v "file://$dir/out/job.prn" -P "$ppd" 2>&1 | grep -v "deprecated" || true
lpstat -p inkband | grep -q "enabled" || fail "no queue"

make_pdf "$dir/doc.pdf"
make_png "$dir/bars.png"
# print FILE PAGES MODE [lp options]: one job, waited for, its stream
# checked.
print() {
  local file=$1 pages=$2 mode=$3 id
  shift 3
  id=$(lp -d inkband "$@" "$file" | sed -n 's/^request id is \(inkband-[0-9]*\).*/\1/p')
  [ -n "$id" ] || fail "lp took no job for $file"
  for _ in $(seq 300); do
    lpstat -W completed -o inkband | grep -q "^$id " && break
    sleep 0.1
  done
  local n=${id#inkband-}
  grep -q "\[Job $n\] Job completed" "$dir/log/error_log" ||
    { grep "\[Job $n\]" "$dir/log/error_log" | tail -40 >&2; fail "job $id for $file did not complete"; }
  grep "\[Job $n\]" "$dir/log/error_log" > "$dir/job$n.log"
  expect_line "$dir/job$n.log" "print mode $mode, ordered dither"
  expect_line "$dir/job$n.log" "PAGE: $pages 1"
  cp "$dir/out/job.prn" "$dir/job$n.prn"
  "$inkband" check "$dir/job$n.prn" --mode "$mode" > "$dir/check$n.txt" 2>&1 || { cat "$dir/check$n.txt"; fail "check $file"; }
  expect_line "$dir/check$n.txt" "well-formed, $pages page"
  echo "$file $*: $(stat -c %s "$dir/job$n.prn") bytes, $pages pages in mode $mode"
}
print "$dir/doc.pdf" 2 "$("$modes" --lookup 0 normal colour)"
print "$dir/bars.png" 1 "$("$modes" --lookup 0 normal colour)"
# The IPP attributes reach the filter through the PPD's options.
print "$dir/doc.pdf" 2 "$("$modes" --lookup 0 draft grey)" -o print-quality=3 -o print-color-mode=monochrome

kill "$cupsd_pid"
wait "$cupsd_pid" || true
cupsd_pid=
# Nothing the test started is left in the namespace but this shell.
ps -e -o pid=,comm= > "$dir/ps.txt"
awk -v self=$$ '$1 != self && $2 != "ps"' "$dir/ps.txt" > "$dir/left.txt"
[ ! -s "$dir/left.txt" ] || fail "processes left: $(cat "$dir/left.txt")"
echo PASS
