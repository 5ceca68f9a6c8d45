#!/usr/bin/env bash
# Configures and builds one flavour: plain (build/: Release), asan
# (build-asan/: ASan+UBSan), tsan (build-tsan/: ThreadSanitizer) or windows
# (build-win/: the Windows programs and their tests, cross-built with
# mingw-w64, Release; their tests run under Wine through scripts/wine.sh).
# TAVRIX_WARNINGS_AS_ERRORS=ON (as CI sets it) turns warnings into errors;
# unset, a build directory keeps what it was configured with (off when new).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-plain}
case "$flavour" in
  plain) dir=build;      type=Release;        sanitize="" ;;
  asan)  dir=build-asan; type=RelWithDebInfo; sanitize=address ;;
  tsan)  dir=build-tsan; type=RelWithDebInfo; sanitize=thread ;;
  windows) dir=build-win; type=Release;      sanitize="" ;;
  *) echo "usage: $0 [plain|asan|tsan|windows]" >&2; exit 2 ;;
esac

options=(-DCMAKE_BUILD_TYPE="$type" -DTAVRIX_SANITIZE="$sanitize")
# The sanitizers' builds: -O1 as the sanitizers advise, and line tables only
# (enough for their reports): half the compile time of -O2 -g.
[[ -n $sanitize ]] && options+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
if [[ $flavour == windows ]]; then
  bash scripts/windows_deps.sh build-win-deps
  options+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
            -DTAVRIX_WINDOWS_DEPS="$PWD/build-win-deps"
            -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine.sh")
fi
# The fuzz targets and their corpora are scripts/fuzz.sh's (a Clang build).
options+=(-DTAVRIX_FUZZ=OFF)
[[ -n ${TAVRIX_WARNINGS_AS_ERRORS:-} ]] && options+=(-DTAVRIX_WARNINGS_AS_ERRORS="$TAVRIX_WARNINGS_AS_ERRORS")
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
