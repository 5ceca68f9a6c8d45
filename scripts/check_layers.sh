#!/usr/bin/env bash
# Checks that no source file includes across a layer the wrong way:
#   core       the standard library, jsoncpp (<json/...>), the core's own
#              folders and the ports
#   ports      the standard library and the ports
#   adapters   the standard library, system and library headers, the ports,
#              posix/, shared/ (what every platform's adapters share) and
#              the platform's own files
#   frontends  the core, the ports, their own folders and the generated
#              version.h: never an adapter's header
#   server     its own folder, posix/ and version.h
# The build's include roots refuse most of this already; this also catches
# what an include root cannot (a system header in the core, say).
# Usage: check_layers.sh [SOURCE_ROOT] (default: src of this checkout).
set -euo pipefail
root=${1:-"$(dirname "$0")/../src"}
core_modules='app|common|device|net|sync'
failures=0

fail() {
  echo "$1: includes $2: $3" >&2
  failures=$((failures + 1))
}

# The includes of one file, one per line: <name> or "name".
includes_of() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' "$1"
}

std_header() {  # a header of the C++ standard library: no extension
  [[ $1 =~ ^\<[a-z_]+\>$ ]]
}

check_file() {
  local file=$1 layer=$2 inc
  while IFS= read -r inc; do
    case $layer in
      core)
        std_header "$inc" && continue
        [[ $inc =~ ^\<json/[a-z_]+\.h\>$ ]] && continue
        [[ $inc =~ ^\"($core_modules|ports)/[a-z_0-9]+\.h\"$ ]] && continue
        fail "$file" "$inc" "the core may include only the standard library, jsoncpp, itself and the ports" ;;
      ports)
        std_header "$inc" && continue
        [[ $inc =~ ^\"ports/[a-z_0-9]+\.h\"$ ]] && continue
        fail "$file" "$inc" "the ports may include only the standard library and themselves" ;;
      adapters)
        [[ $inc == \<* ]] && continue
        [[ $inc =~ ^\"(ports|posix|shared|winapi)/[a-z_0-9]+\.h\"$ ]] && continue
        [[ $inc =~ ^\"[a-z_0-9]+\.h\"$ ]] && continue
        fail "$file" "$inc" "an adapter may include only the ports, posix/, shared/ and its platform's own files" ;;
      frontends)
        [[ $inc == \<* ]] && continue
        [[ $inc =~ ^\"($core_modules|ports|qt|cli|win32|winapi)/[a-z_0-9]+\.h\"$ ]] && continue
        [[ $inc == '"version.h"' ]] && continue
        fail "$file" "$inc" "a front end may include only the core, the ports and its own files" ;;
      server)
        [[ $inc == \<* ]] && continue
        [[ $inc =~ ^\"(server|posix)/[a-z_0-9]+\.h\"$ ]] && continue
        [[ $inc == '"version.h"' ]] && continue
        fail "$file" "$inc" "the reference server may include only itself and posix/" ;;
    esac
  done < <(includes_of "$file")
}

for layer in core ports adapters frontends server; do
  [[ -d $root/$layer ]] || { echo "no $root/$layer" >&2; exit 2; }
  while IFS= read -r -d '' file; do
    check_file "$file" "$layer"
  done < <(find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

if ((failures)); then
  echo "check_layers: $failures include(s) cross a layer" >&2
  exit 1
fi
echo "check_layers: every include stays in its layer"
