#!/usr/bin/env bash
# Installs a built tree into a scratch prefix, builds a small host against the installed
# package (CMake and pkg-config) and runs a worker through it; then configures a host build that
# takes the sources in with add_subdirectory() and compiles against the core target.
#
#   run.sh SOURCE_DIR BUILD_DIR C_COMPILER CXX_COMPILER BUILD_TYPE [COMPILER_LAUNCHER]
set -euo pipefail

src=$1
build=$2
cc=$3
cxx=$4
type=$5
launcher=${6:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvenal-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

common=(-G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type")
if [ -n "$launcher" ]; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
fi

echo "== install"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name libquorvenal-worker-core.a -printf '%h\n')
for f in include/quorvenal-worker/core/Run.hpp include/quorvenal-worker/FBS/message_generated.h \
         share/quorvenal-worker/schema/message.fbs bin/quorvenal-worker; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -f "$libdir/cmake/quorvenal-worker/quorvenal-worker-config.cmake" ] || { echo "no CMake package"; exit 1; }

echo "== pkg-config"
pc_libs=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs quorvenal-worker)
pc_cflags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags quorvenal-worker)
pc_libdir=$(echo "$pc_libs" | sed -n 's/^-L\([^ ]*\) .*/\1/p')
[ -f "$pc_libdir/libquorvenal-worker-core.a" ] && echo "$pc_libs" | grep -q -- "-lquorvenal-worker-core" ||
  { echo "pkg-config libs: $pc_libs"; exit 1; }
pc_incdir=$(echo $pc_cflags)
[ -f "${pc_incdir#-I}/core/Run.hpp" ] || { echo "pkg-config cflags: $pc_cflags"; exit 1; }

echo "== host built against the installed package"
cmake -S "$src/test/package/host" -B "$scratch/host" "${common[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/host" >/dev/null
"$scratch/host/quorvenal-package-host"

echo "== host build taking the sources in with add_subdirectory()"
cmake -S "$src/test/package/embed" -B "$scratch/embed" "${common[@]}" -DQUORVENAL_SOURCE_DIR="$src" >/dev/null
# The generated headers and the host's own object: the core's usage requirements are enough.
cmake --build "$scratch/embed" --target quorvenal-schema >/dev/null
cmake --build "$scratch/embed" --target CMakeFiles/quorvenal-embed-host.dir/main.cpp.o >/dev/null
echo "package: ok"
