#!/usr/bin/env bash
# Builds the worker (optimised) and runs it as a host would: the host program starts it with its
# channel on descriptors 3 and 4, prints its start notification and its "worker.dump" reply, shows
# the media road (a Router with two direct transports forwarding a short captured VP8 and Opus
# stream: what arrived and each consumer's statistics), a real stream (a GStreamer VP8 source
# through two plain transports to a GStreamer decoder, with the decoded frame count), a WebRTC run
# (an aiortc endpoint publishing Opus and VP8 over ICE, DTLS and SRTP through one WebRTC transport,
# a second one decoding them from the consumers on another) and closes it with "worker.close".
# Exits non-zero unless every packet came through, the frames were decoded and the worker ended
# cleanly.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVENAL_BUILD_TESTS=ON \
  -DQUORVENAL_BUILD_BENCH=ON -DQUORVENAL_WERROR=ON >/dev/null
cmake --build build/release -j "${QUORVENAL_JOBS:-$(nproc)}" --target quorvenal-worker quorvenal-host

echo "== quorvenal-worker without QUORVENAL_VERSION"
set +e
env -u QUORVENAL_VERSION build/release/quorvenal-worker 3</dev/null 4>/dev/null
code=$?
set -e
echo "exit code: $code"

echo "== quorvenal-worker run by its host"
QUORVENAL_VERSION="${QUORVENAL_VERSION:-0.0.0-dev}" build/release/test/quorvenal-host build/release/quorvenal-worker "$@"
