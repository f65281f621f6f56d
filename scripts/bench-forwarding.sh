#!/usr/bin/env bash
# The forwarding benchmark: an optimised worker, driven over its channel, forwards a VP8 stream
# (2000 packets/s of real size from a load generator) from one plain transport to N plain
# transports, each sending to a receiving socket; its CPU time per forwarded packet is compared
# with a minimal relay's (quorvenal-relay) on the same stream and receivers. Prints a line per run
# with both figures, the loss and the ratio, and the best of the runs per N; fails when a packet
# is lost.
#
#   bench-forwarding.sh           full length: N = 10 and 50, best of 3 runs of 10 s each
#   bench-forwarding.sh --smoke   N = 10 for 1 s (run by scripts/test.sh)
#   bench-forwarding.sh -- ARG... the arguments of quorvenal-forwarding-bench after WORKER RELAY
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

args=(--consumers 10 --consumers 50 --seconds 10 --runs 3)

if [ "${1:-}" = "--smoke" ]; then
  args=(--consumers 10 --seconds 1)
elif [ "${1:-}" = "--" ]; then
  shift
  args=("$@")
fi

# The build tree of scripts/run.sh, configured alike.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVENAL_BUILD_TESTS=ON \
  -DQUORVENAL_BUILD_BENCH=ON -DQUORVENAL_WERROR=ON >/dev/null
cmake --build build/release -j "${QUORVENAL_JOBS:-$(nproc)}" \
  --target quorvenal-worker quorvenal-relay quorvenal-forwarding-bench

build/release/bench/quorvenal-forwarding-bench \
  build/release/quorvenal-worker build/release/bench/quorvenal-relay "${args[@]}"
