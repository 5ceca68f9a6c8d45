#!/usr/bin/env bash
# The reliability suites, the fault matrix, the crash suite, the soak and the
# load test, at one size:
#
#   bash scripts/reliability.sh [ci|full]
#
# ci (the default) is what ctest runs (ctest -L reliability): every server
# fault at four places of an update, the disk faults at two downloads, 20
# kills. full adds every fault once only (the retry succeeds), the disk
# faults at every download, two cases with the program's own 60 s time-outs,
# and 200 kills, 300 jobs in the soak (25 in ci), and 300 devices at once
# for five rounds in the load test (200 for two rounds in ci); and it runs
# the tests of known defects, to tell whether they are still there. It
# prints the figures: cases, kills by moment, failures, request times and
# the server's memory under load. As root (as CI runs): the full, read-only
# and pulled disks need mounts, and are skipped otherwise.
#
# BUILD_DIR (default build) is the Release build to use; it is configured
# when new and the suites' programs are built in it.
# TAVRIX_RELIABILITY_SEED picks another sequence of kills (default 20240601).
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-ci}
case $size in
  ci|full) ;;
  *) echo "usage: $0 [ci|full]" >&2; exit 2 ;;
esac
dir=${BUILD_DIR:-build}

bash scripts/deps.sh
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
[[ -f $dir/build.ninja ]] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target reliability_fault_matrix reliability_crash reliability_soak \
  reliability_load tavrix_kill_shim tavrix-update-cli tavrix-update-server

export TAVRIX_RELIABILITY_SIZE=$size
[[ $size == full ]] && export TAVRIX_SOAK_JOBS=${TAVRIX_SOAK_JOBS:-300}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0

run() {  # name program [gtest options]
  local name=$1 program=$2
  shift 2
  local start=$SECONDS
  if "$dir/tests/reliability/$program" "$@" >"$logs/$name.log" 2>&1; then
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    echo "=== $name: FAILED in $((SECONDS - start)) s (its output follows)"
    cat "$logs/$name.log"
    status=1
  fi
}

run matrix reliability_fault_matrix
grep -E '^matrix (case|figures):' "$logs/matrix.log" || true
grep -E 'Skipped|SKIPPED' -A1 "$logs/matrix.log" | grep -v -- '--' || true
run crash reliability_crash
sed -n '/^crash figures:/,/^crash result:/p' "$logs/crash.log"
run soak reliability_soak
grep -E '^soak:' "$logs/soak.log" || true
run load reliability_load
grep -E '^load (alone|round|figures):' "$logs/load.log" || true

cases=$(grep -c '^matrix case:' "$logs/matrix.log" || true)
failed=$(grep -c '^matrix case:.* FAILED$' "$logs/matrix.log" || true)
echo "=== figures ($size): matrix cases $cases, failed $failed;" \
     "$(grep -E '^crash figures:' "$logs/crash.log" | sed 's/^crash figures: //')"
grep -E '^crash result:' "$logs/crash.log" || true

if [[ $size == full ]]; then
  # Tests of known defects, disabled until fixed: they should fail today.
  matrix=$dir/tests/reliability/reliability_fault_matrix
  if ! "$matrix" --gtest_list_tests --gtest_also_run_disabled_tests | grep -q 'DISABLED_'; then
    echo "=== known defects: none has a disabled test"
  elif "$matrix" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_*' >"$logs/defects.log" 2>&1; then
    echo "=== known defects: none fails any more: enable their tests"
  else
    echo "=== known defects still present:"
    grep -E '^\[  FAILED  \] [A-Za-z_.]+$' "$logs/defects.log"
  fi
fi
exit $status
