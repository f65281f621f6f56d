#!/usr/bin/env bash
# Runs every fuzz_* program of a fuzz build directory for a bounded time, in parallel, on a
# scratch copy of its seed corpus (test/fuzz/corpus/<what>/). Fails when any target finds a
# crash, a leak or a sanitizer report; the reproducer is left in the scratch directory.
#
#   run-fuzzers.sh BUILD_DIR SECONDS JOBS
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
jobs=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvenal-fuzz.XXXXXX")
targets=()

for target in "$build"/test/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  targets+=("$target")
done

if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

run_one() {
  local target=$1 seconds=$2 root=$3 scratch=$4
  local name what corpus log
  name=$(basename "$target")
  what=${name#fuzz_}
  corpus="$scratch/$name/corpus"
  log="$scratch/$name/log"
  mkdir -p "$corpus" "$scratch/$name/artifacts"
  if [ -d "$root/test/fuzz/corpus/$what" ]; then
    cp -r "$root/test/fuzz/corpus/$what/." "$corpus/"
  fi
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$scratch/$name/artifacts/" "$corpus" >"$log" 2>&1; then
    echo "ok   $name ($(grep -c . "$log" || true) log lines, $(ls "$corpus" | wc -l) corpus files)"
  else
    echo "FAIL $name: see $log"
    tail -n 40 "$log"
    return 1
  fi
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$root" "$scratch"
