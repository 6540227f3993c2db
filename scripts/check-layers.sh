#!/usr/bin/env bash
# Fails on an #include against the order of the layers under src/, where core
# is itself a row of rooms, each a folder checked as a layer of its own:
#
#   models -> utils -> core/settings -> core/read -> core/sessions
#          -> core/store -> core/usage -> ui -> cli
#
# A file in src/<layer>/ may include headers of its own layer and the layers
# before it, and no other project header. Tests beside the code (*_test.cpp,
# and the *_test_support.h they share) may also include the test helpers and
# doubles under tests/; code of the program may not. The CMake targets enforce
# the same order at link time, but only for what a .cpp defines: a header-only
# helper of a later layer would slip through there.
#
#   scripts/check-layers.sh [ROOT]   (ROOT: the project folder, default: this checkout)
set -euo pipefail
export LC_ALL=C

root=${1:-"$(dirname "$0")/.."}
cd "$root"

layers=(models utils core/settings core/read core/sessions core/store core/usage ui cli)

declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
order="${layers[0]}"
for layer in "${layers[@]:1}"; do order+=" -> $layer"; done

# The layer a header path such as "core/read/log_line.h" belongs to: its
# first folder, or its first two where that is a room.
layer_of() {
  local first=${1%%/*} rest=${1#*/}
  if [[ "$rest" == */* && -n "${rank[$first/${rest%%/*}]:-}" ]]; then
    echo "$first/${rest%%/*}"
  else
    echo "$first"
  fi
}

problems=0
report() {
  echo "$1" >&2
  problems=$((problems + 1))
}

# A folder of rooms (core) holds rooms only; its files belong to none.
for dir in src/*/ src/*/*/; do
  name=${dir#src/}
  name=${name%/}
  [ -n "${rank[$name]:-}" ] && continue
  if [[ "$name" != */* ]] && [[ " ${layers[*]} " == *" $name/"* ]]; then
    while IFS= read -r file; do
      report "$file: in $dir, but not in one of its rooms ($order)"
    done < <(find "$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
    continue
  fi
  # Folders inside a layer (test data, say) are part of it.
  [[ "$name" == */* && -n "${rank[${name%%/*}]:-}" ]] && continue
  report "$dir: not a layer ($order)"
done

files=0
for layer in "${layers[@]}"; do
  [ -d "src/$layer" ] || continue
  own=${rank[$layer]}
  allowed="${layers[*]:0:own+1}"
  while IFS= read -r file; do
    files=$((files + 1))
    is_test=false
    case "$file" in *_test.cpp | *_test_support.h) is_test=true ;; esac
    # "line:header" for every include of a project header, quoted or in angle
    # brackets when it names a layer.
    while IFS=: read -r line header; do
      target=""
      [[ "$header" != */* ]] || target=${rank[$(layer_of "$header")]:-}
      if [ -n "$target" ]; then
        if [ "$target" -gt "$own" ]; then
          report "$file:$line: includes $header, but $layer may use only: ${allowed// /, }"
        elif ! $is_test && [[ "$header" == *_test_support.h ]]; then
          report "$file:$line: includes the test helper $header in code of the program"
        fi
      elif $is_test && [ -f "tests/$header" ]; then
        :
      elif [ -f "tests/$header" ]; then
        report "$file:$line: includes the test helper $header in code of the program"
      else
        report "$file:$line: includes $header, which is not in a layer ($order)"
      fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*("|<(models|utils|core|ui|cli)/)' \
      "$file" | sed -E 's/^([0-9]+):[^"<]*["<]([^">]+)[">].*/\1:\2/' || true)
  done < <(find "src/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if [ "$problems" -gt 0 ]; then
  echo "Layers: $problems include(s) against the order $order" >&2
  exit 1
fi
echo "Layers: $files files include only their own and earlier layers"
