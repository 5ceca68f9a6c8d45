#!/usr/bin/env bash
# Fuzzes the parsers and the reference server with libFuzzer, then runs the
# seed and regression corpora as tests. Installs clang and libFuzzer when
# missing (through scripts/deps.sh), configures build-fuzz (Clang, ASan+UBSan,
# TAVRIX_FUZZ=ON, no unit tests) and builds the fuzz targets. Each target
# runs SECONDS (default 30); its new inputs go to build-fuzz/corpus/<target>
# (kept between runs), a crash to fuzz/crashes/<target>/. Fails when any
# target crashed or a corpus test failed.
# Usage: fuzz.sh [SECONDS] [TARGET...]   (targets: see below; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Each target with the longest input worth trying: a listing must be able to
# nest deeper than the JSON reader allows, a request to pipeline a few.
declare -A max_len=(
  [listing_reply]=16384
  [reply]=4096
  [device_log]=64
  [mountinfo]=4096
  [url]=1024
  [hex_to_bytes]=128
  [server_paths]=2048
  [server_request]=20480
)
all_targets=(listing_reply reply device_log mountinfo url hex_to_bytes server_paths server_request)

seconds=30
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ -n ${max_len[$t]:-} ]] || { echo "unknown target: $t (${all_targets[*]})" >&2; exit 2; }
done

# clang-14 carries the compiler, libclang-rt-14-dev libFuzzer and the sanitizers' runtimes.
bash scripts/deps.sh clang libclang-rt-14-dev

dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTAVRIX_SANITIZE=address -DTAVRIX_FUZZ=ON \
  -DTAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target fuzz_targets -j "$(nproc)"

# The server target talks to its own server on loopback.
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: fuzzes it, writes its summary line to $dir/fuzz-<target>.summary
# and fails when it crashed.
fuzz_one() {
  local t=$1 work=$dir/corpus/$1 crashes=fuzz/crashes/$1 log=$dir/fuzz-$1.log status=0
  mkdir -p "$work" "$crashes"
  local options=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=25 -report_slow_units=30
                 -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1)
  [[ -f fuzz/dict/$t.dict ]] && options+=(-dict="fuzz/dict/$t.dict")
  local seeds=(fuzz/corpus/"$t")
  [[ -d fuzz/regressions/$t ]] && seeds+=(fuzz/regressions/"$t")
  "$dir/fuzz/fuzz_$t" "${options[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local execs speed cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  printf '%-15s %10s runs %8s execs/s  %s  corpus %s\n' "$t" "${execs:-?}" "${speed:-?}" \
    "${cov:-cov: ?}" "$(find "$work" -type f | wc -l)" >"$dir/fuzz-$t.summary"
  if ((status != 0)) || [[ -n $(ls -A "$crashes") ]]; then
    {
      echo "fuzz $t FAILED (exit $status); its log: $log; crash inputs:"
      ls -l "$crashes" || true
      grep -E '^==[0-9]+==|ERROR|SUMMARY|check failed|#[0-9]+ 0x' "$log" | head -30 || true
    } >&2
    return 1
  fi
  rmdir "$crashes"
}

# As many targets at once as there are cores: each runs on one thread.
failed=()
declare -A running=()
collect() {  # waits for one running target and notes a failure
  local pid status=0
  wait -n -p pid || status=$?
  ((status == 0)) || failed+=("${running[$pid]}")
  unset "running[$pid]"
}
for t in "${targets[@]}"; do
  ((${#running[@]} < $(nproc))) || collect
  echo "=== fuzz $t: ${seconds} s"
  fuzz_one "$t" &
  running[$!]=$t
done
while ((${#running[@]})); do collect; done
rmdir fuzz/crashes 2>/dev/null || true

echo "=== fuzz summary (${seconds} s each)"
for t in "${targets[@]}"; do cat "$dir/fuzz-$t.summary" 2>/dev/null || true; done

echo "=== corpus tests"
ctest --test-dir "$dir" -L fuzz --output-on-failure -j 2 --timeout 300 || failed+=(corpus-tests)

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}; add each crash input to fuzz/regressions/<target>/ once understood" >&2
  exit 1
fi
echo "fuzz: no crash"
