#!/usr/bin/env bash
# Builds the worker (optimised) and runs it as a host would.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVENAL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "${QUORVENAL_JOBS:-$(nproc)}" --target quorvenal-worker

echo "== quorvenal-worker without QUORVENAL_VERSION"
set +e
env -u QUORVENAL_VERSION build/release/quorvenal-worker 3</dev/null 4>/dev/null
code=$?
set -e
echo "exit code: $code"
