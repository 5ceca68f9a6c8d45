#!/usr/bin/env bash
# Builds and runs the benchmarks (a plain optimised build).
#   bash scripts/bench.sh [Google Benchmark options]     bench/mirror_bench
#   bash scripts/bench.sh peers [--size tiny|full] [--rounds N]
#       the tool timed against curl, wget, nginx, cp and md5sum (bench/README.md)
#   bash scripts/bench.sh wan [--size tiny|wan|wan-small|full] [--rounds N]
#                             [--rtt-ms 40] [--rate-mbit 100]
#       the tool and curl through a delaying, rate-limited link (bench/README.md)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=google
if [[ ${1:-} == peers || ${1:-} == wan ]]; then
  mode=$1
  shift
fi
if [[ $mode == peers ]]; then
  bash scripts/deps.sh curl nginx-light wget time python3 iproute2
elif [[ $mode == wan ]]; then
  bash scripts/deps.sh curl time python3 iproute2
else
  bash scripts/deps.sh
fi
bash scripts/build.sh plain >/dev/null
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
if [[ $mode == google ]]; then
  exec ./build/bench/mirror_bench "$@"
fi
# In a mount namespace of its own, its tmpfs and FAT mounts are seen by no
# other program (a test reading the mount table meanwhile, say), and they go
# with the namespace even if the benchmark is killed.
if unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private bash "bench/$mode.sh" "$@"
fi
exec bash "bench/$mode.sh" "$@"
