#!/usr/bin/env bash
# Installs a build into a fresh prefix with `cmake --install --prefix` and
# uses it as a consumer would, without LD_LIBRARY_PATH:
#   - the versioned library: libinkband.so -> libinkband.so.1 -> libinkband.so.VERSION,
#     soname libinkband.so.1
#   - inkband.pc names this prefix; the README's example builds and runs with it
#   - find_package(inkband) from CMAKE_PREFIX_PATH; the example again, the same stream
#   - the tool (when built) runs from the prefix, and still after the prefix is moved,
#     and accepts the example's stream
#
#   check_install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3
major=${version%%.*}
work=$(mktemp -d /tmp/inkband-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
fail() {
  echo "check_install: $*" >&2
  exit 1
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

lib=$(find "$prefix" -name "libinkband.so.$version" -type f)
[ -n "$lib" ] || fail "no libinkband.so.$version in the prefix"
libdir=$(dirname "$lib")
[ "$(readlink "$libdir/libinkband.so.$major")" = "libinkband.so.$version" ] || fail "libinkband.so.$major does not point to libinkband.so.$version"
[ "$(readlink "$libdir/libinkband.so")" = "libinkband.so.$major" ] || fail "libinkband.so does not point to libinkband.so.$major"
readelf -d "$lib" | grep -q "SONAME.*\[libinkband.so.$major\]" || fail "the soname is not libinkband.so.$major"
[ -f "$prefix/include/inkband/output.h" ] || fail "no header"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion inkband)" = "$version" ] || fail "pkg-config: version $(pkg-config --modversion inkband)"
[ "$(pkg-config --variable=prefix inkband)" = "$prefix" ] || fail "pkg-config: prefix $(pkg-config --variable=prefix inkband)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags inkband) \
  "$source/packaging/consumer/main.c" "$source/tests/c/readme_example.c" \
  $(pkg-config --libs inkband) -Wl,-rpath,"$libdir" -o "$work/pc-consumer"
"$work/pc-consumer" "$work/pc.prn"

cmake -S "$source/packaging/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "find_package(inkband) failed"; }
grep -q "inkband $version from $libdir/cmake/inkband" "$work/configure.log" || fail "find_package found another inkband"
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer" "$work/cmake.prn"
cmp "$work/pc.prn" "$work/cmake.prn" || fail "the two consumers' streams differ"

if [ -x "$prefix/bin/inkband" ]; then
  readelf -d "$prefix/bin/inkband" | grep -q 'RUNPATH.*\[\$ORIGIN/' || fail "the tool's RUNPATH is not relative to it"
  mv "$prefix" "$work/moved"
  [ "$("$work/moved/bin/inkband" --version)" = "inkband $version" ] || fail "the moved tool says $("$work/moved/bin/inkband" --version)"
  "$work/moved/bin/inkband" check --mode 0 --width 4800 "$work/pc.prn" >/dev/null || fail "the tool rejects the example's stream"
fi
echo "check_install: the installed tree works from $prefix and moved"
