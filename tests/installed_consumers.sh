#!/usr/bin/env bash
# Installs the build into a prefix other than the configured one and builds
# and runs three programs of other projects against it there: one through
# pkg-config, one through find_package(tarvo), and one, built with the C
# compiler's defaults (a position-independent executable where that is the
# default), that walks the command table through its bounds.
#   installed_consumers.sh BUILD_DIR SCRATCH_DIR CMAKE CC COMMAND_COUNT
set -euo pipefail
build=$1 scratch=$2 cmake=$3 cc=$4 count=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

# Nothing installed looks into the build tree at run time.
while IFS= read -r -d '' file; do
  if readelf -d "$file" 2>/dev/null | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
    fail "$file has a run path into the build tree: $(readelf -d "$file" | grep -E 'RPATH|RUNPATH')"
  fi
done < <(find "$prefix" -type f -print0)

# pkg-config, with the .pc file found where it was installed.
pc=$(find "$prefix" -name tarvo.pc)
[[ -n $pc ]] || fail "no tarvo.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
cflags=$(pkg-config --cflags tarvo)
libs=$(pkg-config --libs tarvo)
libdir=$(pkg-config --variable=libdir tarvo)
[[ $(cd "$libdir" && pwd -P) == $(cd "$(dirname "$(find "$prefix" -name 'libtarvo.so')")" && pwd -P) ]] ||
  fail "tarvo.pc points at $libdir, not at the installed library"
[[ $cflags != *libnl* ]] || fail "tarvo.pc gives consumers libnl's include path: $cflags"
# shellcheck disable=SC2086
"$cc" -Wall -Werror -o "$scratch/calls" "$here/consumers/calls.c" $cflags $libs -Wl,-rpath,"$libdir"
"$scratch/calls" >/dev/null || fail "the pkg-config consumer failed ($?)"

# find_package(tarvo) and tarvo::tarvo from another CMake project.
"$cmake" -S "$here/consumers" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$scratch/cmake" >/dev/null
"$scratch/cmake/calls" >/dev/null || fail "the find_package consumer failed ($?)"

# The table walked by a program built with the compiler's defaults.
# shellcheck disable=SC2086
"$cc" -Wall -Werror -o "$scratch/walks_table" "$here/consumers/walks_table.c" $cflags $libs -Wl,-rpath,"$libdir" ||
  fail "a program with the compiler's defaults that takes the table's addresses does not link"
type=$(readelf -h "$scratch/walks_table" | sed -n 's/^ *Type: *//p')
echo "table walker: $type"
# Where the compiler makes position-independent executables by default, the
# walker must be one: that is the case that copy relocations would break.
if "$cc" -v 2>&1 | grep -q -- '--enable-default-pie'; then
  [[ $type == DYN* ]] || fail "the compiler's default is PIE, yet the walker is $type"
fi
out=$("$scratch/walks_table" "$count" set_channel) || fail "the table walk failed ($?): $out"
echo "table walk: $out"
echo "all three consumers built and ran against $prefix"
