#!/usr/bin/env bash
# Builds and runs the benchmarks (a plain optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh plain >/dev/null
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
./build/bench/mirror_bench "$@"
