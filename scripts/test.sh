#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: in
# a Release build, under ASan+UBSan, and under ThreadSanitizer; builds the
# Windows programs with their tests and runs those under Wine; and fuzzes
# every fuzz target briefly (scripts/fuzz.sh, Clang with ASan+UBSan), its
# seed and regression corpora included.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says when it ends and how long it took; the times come again
# as a table at the end, whether the run passed or not.
stage_times=()
run_started=$SECONDS
stage() {
  local name=$1 started=$SECONDS
  shift
  echo "=== $name"
  "$@"
  stage_times+=("$(printf '%-18s %5d s' "$name" $((SECONDS - started)))")
  echo "--- $name: $((SECONDS - started)) s"
}
print_times() {
  echo "=== stage times"
  local line
  for line in "${stage_times[@]}"; do echo "$line"; done
  printf '%-18s %5d s\n' "all" $((SECONDS - run_started))
}
trap print_times EXIT

stage deps bash scripts/deps.sh
stage layers bash scripts/check_layers.sh

# The code builds without warnings: here a warning fails the build.
export TAVRIX_WARNINGS_AS_ERRORS=ON

# The tests on real FAT32 file systems (fusefat, as root) fail here rather
# than skip: CI must not pass without them.
export TAVRIX_REQUIRE_FAT=1

# Tests talk to servers on loopback only; keep a proxy setting from catching them.
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp

run_tests() {
  local flavour=$1 dir=$2
  # The reliability suites run the programs many times over: in the Release
  # build only (the ASan and TSan builds see the same code in the other
  # tests; scripts/reliability.sh runs them at full size), but for the soak,
  # whose leaks only LeakSanitizer sees.
  local exclude=()
  [[ $flavour == asan || $flavour == tsan ]] && exclude=(-LE reliability)
  ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 300 "${exclude[@]}"
  if [[ $flavour == asan ]]; then
    ctest --test-dir "$dir" --output-on-failure --timeout 300 -R '^Soak\.'
  fi
}
# The Debian package and the Windows zip into dist/; the package must pass
# lintian and install and run in a fresh Debian 12 root.
make_packages() {
  bash scripts/package.sh
  bash scripts/package_test.sh
}
# Windows right after the plain build: its end-to-end tests run the Linux
# reference update server from build/bin.
for flavour in plain windows asan tsan; do
  case $flavour in
    plain) dir=build ;; windows) dir=build-win ;; asan) dir=build-asan ;; tsan) dir=build-tsan ;;
  esac
  stage "$flavour build" bash scripts/build.sh "$flavour"
  stage "$flavour tests" run_tests "$flavour" "$dir"
  if [[ $flavour == windows ]]; then
    # Both Release builds are there now: the packages come from them.
    stage packages make_packages
  fi
done

# A short run per target here; scripts/fuzz.sh SECONDS fuzzes longer.
stage fuzzing bash scripts/fuzz.sh 20

stage "peer benchmark" bash scripts/bench.sh peers --size tiny
stage "WAN benchmark" bash scripts/bench.sh wan --size tiny --rounds 1
