#!/usr/bin/env bash
# Fails when the README no longer reads as written: its first line is not the
# project's title, a fenced sh/bash block is not valid shell (bash -n), a json
# block does not parse (jq), or the two set-up commands do not stand in one
# code block on lines of their own, or a picture or page it links to in the
# project is missing.
#
#   scripts/check-readme.sh [README]     (default README.md)
set -euo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
failures=0
fail() {
  echo "$readme: $*" >&2
  failures=$((failures + 1))
}

[ "$(head -n 1 "$readme")" = "# quarsmith-monitor" ] || fail "line 1 is not '# quarsmith-monitor'"

# Each fenced block into a file of its own, named by its number and language.
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
awk -v dir="$blocks" '
  !inside && /^```/ { inside = 1; n++; start = NR
                      lang = substr($0, 4); sub(/[^A-Za-z0-9_+]+.*/, "", lang)
                      file = sprintf("%s/%03d-%s", dir, n, lang == "" ? "none" : lang)
                      print start > (file ".line"); printf "" > file; next }
  inside && /^```$/ { inside = 0; close(file); next }
  inside { print >> file }
  END { if (inside) { print "unclosed code block from line " start > "/dev/stderr"; exit 1 } }
' "$readme" || fail "a code block is not closed"

setup_found=0
for block in "$blocks"/*; do
  case $block in *.line) continue ;; esac
  line=$(cat "$block.line")
  case ${block##*-} in
    sh | bash)
      bash -n "$block" 2>/dev/null || fail "the shell block at line $line is not valid shell" ;;
    json)
      jq -e . "$block" >/dev/null 2>&1 || fail "the json block at line $line does not parse" ;;
  esac
  if grep -Eq '^make run( |$)' "$block" && grep -Eq '^make test( |$)' "$block"; then
    setup_found=1
  fi
done
[ "$setup_found" = 1 ] || fail "no code block holds 'make run' and 'make test' on lines of their own"

# Links into the project (pictures, the developers' page), anchors dropped.
while IFS= read -r target; do
  target=${target%%#*}
  [ -e "$target" ] || fail "links to $target, which does not exist"
done < <(grep -oE '\]\([^):]+\)' "$readme" | sed -E 's/^\]\((.*)\)$/\1/' | grep -v '^#' || true)

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "README: title, code blocks and set-up commands read as written"
