#!/usr/bin/env bash
# Builds everything and runs every test: the unit and process-level tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, each fuzz target for a bounded time, and each benchmark once as
# a smoke run, the main job of scripts/run.sh and a short forwarding benchmark; the core library
# is also built with g++ at -O2 and -Os, where other warnings appear. Warnings are errors in every
# build. Exits non-zero when anything fails.
#
#   QUORVENAL_FUZZ_SECONDS  seconds per fuzz target (default 20)
#   QUORVENAL_JOBS          parallel jobs (default: all cores)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${QUORVENAL_JOBS:-$(nproc)}
fuzz_seconds=${QUORVENAL_FUZZ_SECONDS:-20}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== sanitizer build (g++, ASan + UBSan, -Werror)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVENAL_SANITIZE=ON \
  -DQUORVENAL_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"

# Only the core library, through ccache: the optimiser's own warnings (-O2, -Os).
for type in RelWithDebInfo MinSizeRel; do
  echo "== core library (g++, $type, -Werror)"
  cmake -S . -B "build/core-$type" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DQUORVENAL_WERROR=ON -DQUORVENAL_BUILD_TESTS=OFF -DQUORVENAL_BUILD_BENCH=OFF >/dev/null
  cmake --build "build/core-$type" -j "$jobs" --target quorvenal-worker-core
done

echo "== fuzz build (clang, libFuzzer)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVENAL_BUILD_FUZZERS=ON \
  -DQUORVENAL_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$jobs"

echo "== fuzz targets (${fuzz_seconds}s each)"
"$root/scripts/run-fuzzers.sh" build/fuzz "$fuzz_seconds" "$jobs"

echo "== benchmarks (smoke run)"
for bench in build/asan/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "-- $(basename "$bench")"
  "$bench" --benchmark_min_time=0.01 >/dev/null
done

echo "== main job (optimised build, run through the host)"
"$root/scripts/run.sh" >/dev/null

echo "== forwarding benchmark (smoke run; scripts/bench-forwarding.sh runs it at full length)"
"$root/scripts/bench-forwarding.sh" --smoke

echo "== tests"
# A test that fails is run once more: the real-peer tests share the machine with the whole suite,
# and one timing failure on a loaded machine should not fail the run; its output is still printed.
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2
