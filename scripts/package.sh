#!/usr/bin/env bash
# Makes the packages from the builds that exist (configures and builds them
# first where they do not: the build step is incremental, never a second full
# build).
#
#   scripts/package.sh            Debian packages from the optimised `release`
#                                 build into build/release/packages, then lintian
#   scripts/package.sh --windows  the Windows kit: one zip of the win32 and
#                                 win64 builds into build/packages
#
# Lintian fails the run on errors. Its remaining warnings and notes are
# explained where they are printed (see explain_lintian below).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${INKBAND_JOBS:-$(nproc)}

build_preset() {
  local preset=$1
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$jobs"
}

# Lintian tags the packages may still carry, and why they stay.
explain_lintian() {
  cat <<'EOF'
lintian tags that remain and why (initial-upload-closes-no-bugs is
overridden in each package: they are not uploaded to Debian, so no bug asks
for them):
  package-supports-alternative-init-but-no-init.d-script
                                   the printer application is started by its
                                   systemd unit only
EOF
}

if [ "${1:-}" = "--windows" ]; then
  for preset in win32 win64; do
    build_preset "$preset"
  done
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/win64/CPackConfig.cmake)
  # One tree from both builds' install rules: x86/ from win32, x64/ from
  # win64, the header and the README from either.
  rm -f "build/packages/inkband-$version-windows.zip"
  cpack -G ZIP --config build/win64/CPackConfig.cmake -B "$PWD/build/packages" \
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$PWD/build/win32;inkband;ALL;/;$PWD/build/win64;inkband;ALL;/" \
    -D "CPACK_PACKAGE_FILE_NAME=inkband-$version-windows" \
    -D "CPACK_OUTPUT_FILE_PREFIX=$PWD/build/packages"
  rm -rf build/packages/_CPack_Packages
  echo "package: build/packages/inkband-$version-windows.zip"
  exit 0
fi

build_preset release
rm -rf build/release/packages
(cd build/release && cpack -G DEB)
rm -rf build/release/packages/_CPack_Packages
ls -1 build/release/packages/*.deb
echo "=== lintian"
status=0
report=$(lintian --fail-on error --tag-display-limit 0 -I build/release/packages/*.deb 2>&1) || status=$?
# As root lintian says so once; that line is not about the packages.
printf '%s\n' "$report" | grep -v '^running with root privileges' || true
if [ "$status" -ne 0 ]; then
  echo "package: lintian found errors" >&2
  exit 1
fi
explain_lintian
