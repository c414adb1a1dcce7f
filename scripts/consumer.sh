#!/usr/bin/env bash
# The product as a consumer meets it. Needs root (apt) and changes the
# machine's packages for the length of the run only:
#
#   1. builds the Debian packages and the Windows kit (scripts/package.sh:
#      incremental builds and CPack)
#   2. installs the built .deb files with apt, in one call
#   3. compiles the README's example (tests/c/readme_example.c) with a small
#      driver against the installed package, once with pkg-config and once
#      with find_package(inkband), and runs both: their streams must pass
#      the installed tool's check
#   4. runs the installed tool: --version, encode the sample page, check it
#   5. removes the packages again and checks that nothing of them is left
#   6. checks the Windows kit: the zip's file list, both DLLs' exports,
#      imports and version resources, the kit's tools under Wine, and the
#      example built with MinGW-w64 against the kit (the same stream)
#   7. builds the example in a project that takes this tree with
#      add_subdirectory: only the library is built, no warning flag of the
#      project reaches the consumer's code
#
# Prints each step's time.
#   INKBAND_CONSUMER_WINDOWS=0   skip the Windows kit (steps 1 and 6)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
windows=${INKBAND_CONSUMER_WINDOWS:-1}
work=$(mktemp -d /tmp/inkband-consumer.XXXXXX)
installed=()

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

cleanup() {
  if ((${#installed[@]})); then
    echo "=== removing the packages after a failure"
    $SUDO apt-get purge -y -q "${installed[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

times=()
step() {
  local step_name=$1
  shift
  echo "=== $step_name"
  local step_start=$SECONDS
  "$@"
  times+=("$step_name: $((SECONDS - step_start)) s")
}
fail() {
  echo "consumer: $*" >&2
  exit 1
}

build_packages() {
  bash scripts/package.sh
  if [ "$windows" = 1 ]; then bash scripts/package.sh --windows; fi
}

install_packages() {
  local debs=(build/release/packages/*.deb)
  local names=() deb name
  for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
  # Packages left from an earlier run would hide a missing file.
  $SUDO apt-get purge -y -q "${names[@]}" >/dev/null 2>&1 || true
  installed=("${names[@]}")
  $SUDO apt-get install -y -q --no-install-recommends "${debs[@]/#/./}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt could not install the packages"; }
  grep -E '^(Setting up|Processing triggers)' "$work/apt.log"
  for name in "${names[@]}"; do
    dpkg -s "$name" >/dev/null || fail "$name is not installed"
  done
  version=$(dpkg-query -W -f '${Version}' libinkband1)
  upstream=${version%-*}
}

# The stream the example produced must be one the installed tool accepts.
check_stream() {
  /usr/bin/inkband check --mode 0 --width 4800 "$1" >/dev/null || fail "inkband check rejects $1"
}

example_with_pkg_config() {
  [ "$(pkg-config --modversion inkband)" = "$upstream" ] || fail "pkg-config says $(pkg-config --modversion inkband)"
  echo "cc -std=c99 \$(pkg-config --cflags inkband) main.c readme_example.c \$(pkg-config --libs inkband)"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags inkband) \
    packaging/consumer/main.c tests/c/readme_example.c $(pkg-config --libs inkband) -o "$work/pc-consumer"
  # No LD_LIBRARY_PATH: the library is where the loader looks.
  ldd "$work/pc-consumer" | grep -Eq "libinkband.so.1 => (/usr)?/lib/" || fail "pkg-config consumer does not load the packaged library"
  env -u LD_LIBRARY_PATH "$work/pc-consumer" "$work/pc.prn"
  check_stream "$work/pc.prn"
}

example_with_find_package() {
  cmake -S packaging/consumer -B "$work/cmake-consumer" -G Ninja >"$work/cmake-consumer.log" ||
    { cat "$work/cmake-consumer.log"; fail "find_package(inkband) failed"; }
  grep "inkband $upstream from /usr/lib/" "$work/cmake-consumer.log" || fail "find_package found no installed inkband $upstream"
  cmake --build "$work/cmake-consumer"
  env -u LD_LIBRARY_PATH "$work/cmake-consumer/consumer" "$work/cmake.prn"
  check_stream "$work/cmake.prn"
  cmp "$work/pc.prn" "$work/cmake.prn" || fail "the two consumers' streams differ"
}

installed_tool() {
  [ "$(command -v inkband)" = /usr/bin/inkband ] || fail "inkband on the PATH is $(command -v inkband)"
  readelf -d /usr/bin/inkband | grep -q 'RUNPATH.*\$ORIGIN' || fail "the installed tool's RUNPATH is not relative"
  local said
  said=$(/usr/bin/inkband --version)
  [ "$said" = "inkband $upstream" ] || fail "inkband --version says '$said', the package is $upstream"
  (cd "$work" && /usr/bin/inkband encode -o x.prn && /usr/bin/inkband check x.prn)
}

remove_packages() {
  $SUDO apt-get purge -y -q "${installed[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt could not remove the packages"; }
  grep -E '^(Removing|Purging|Processing triggers)' "$work/apt.log"
  local left name
  for name in "${installed[@]}"; do
    dpkg -s "$name" >/dev/null 2>&1 && fail "$name is still installed"
  done
  left=$(ls /usr/lib/*/libinkband.so* /usr/include/inkband /usr/bin/inkband 2>/dev/null || true)
  [ -z "$left" ] || fail "left after removal: $left"
  installed=()
}

windows_kit() {
  local zip=(build/packages/inkband-*-windows.zip)
  local top
  top=$(basename "${zip[0]}" .zip)
  local expected="$top/LICENSE.txt
$top/README.txt
$top/include/inkband/output.h
$top/x64/inkband.exe
$top/x64/inkband64.def
$top/x64/inkband64.dll
$top/x64/inkband64.lib
$top/x64/libinkband64.dll.a
$top/x86/inkband.def
$top/x86/inkband.dll
$top/x86/inkband.exe
$top/x86/inkband.lib
$top/x86/libinkband.dll.a"
  local listed
  listed=$(unzip -Z1 "${zip[0]}" | grep -v '/$' | sort)
  if [ "$listed" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$listed") || true
    fail "the kit's files differ from the list above"
  fi
  unzip -q "${zip[0]}" -d "$work/kit"
  local kit="$work/kit/$top"
  local version
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/win64/CPackConfig.cmake)
  /usr/bin/python3 packaging/windows/check_dll.py "$kit/x86/inkband.dll" --def src/inkband.def \
    --version "$version" --objdump i686-w64-mingw32-objdump
  /usr/bin/python3 packaging/windows/check_dll.py "$kit/x64/inkband64.dll" --def src/inkband64.def \
    --version "$version" --objdump x86_64-w64-mingw32-objdump
  # The kit's tools start from the kit's folders, each with its own DLL.
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$root/build/wine"
  for arch in x86 x64; do
    local said
    said=$(cd "$kit/$arch" && wine ./inkband.exe --version | tr -d '\r')
    [ "$said" = "inkband $version" ] || fail "$arch/inkband.exe --version says '$said'"
    echo "$arch/inkband.exe: $said"
  done
  # The README's example built with MinGW-w64 against the kit's import
  # libraries: under Wine it gives the stream the Linux library gave.
  local cc lib
  for arch in x86 x64; do
    if [ "$arch" = x86 ]; then cc=i686-w64-mingw32-gcc lib=libinkband.dll.a; else cc=x86_64-w64-mingw32-gcc lib=libinkband64.dll.a; fi
    $cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I "$kit/include" packaging/consumer/main.c \
      tests/c/readme_example.c "$kit/$arch/$lib" -o "$kit/$arch/example.exe"
    (cd "$kit/$arch" && wine ./example.exe example.prn)
    cmp "$kit/$arch/example.prn" "$work/pc.prn" || fail "the $arch kit's stream differs from the Linux library's"
  done
}

subproject() {
  bash packaging/check_subproject.sh "$root"
}

step "packages" build_packages
step "install with apt" install_packages
step "example with pkg-config" example_with_pkg_config
step "example with find_package" example_with_find_package
step "installed tool" installed_tool
step "remove the packages" remove_packages
if [ "$windows" = 1 ]; then step "Windows kit" windows_kit; fi
step "subproject" subproject

echo
printf '%s\n' "${times[@]}"
echo "consumer run: $SECONDS s"
