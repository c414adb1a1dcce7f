#!/bin/bash
# cupstestppd passes the PPD, with the filter installed in a private root
# (cupstestppd also checks that the filter the PPD names exists there and
# is safe to run).
#
#   ppd_check.sh FILTER PPD
set -euo pipefail
filter=$1 ppd=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
serverbin=$(cups-config --serverbin)
mkdir -p "$dir/root$serverbin/filter"
install -m 0755 "$filter" "$dir/root$serverbin/filter/rastertoinkband"
cupstestppd -W all -R "$dir/root" "$ppd" | tee "$dir/report.txt"
grep -q "PASS" "$dir/report.txt"
if grep -q "WARN" "$dir/report.txt"; then
  echo "FAIL: cupstestppd warns" >&2
  exit 1
fi
