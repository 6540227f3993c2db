#!/usr/bin/env bash
# Lints the built man page with mandoc and with man-db/groff; any message fails.
#
#   scripts/check-man.sh build/quarsmith-monitor.1
set -euo pipefail

page=${1:?usage: check-man.sh PAGE}

mandoc -T lint -W style "$page"

# man-db and groff report bad requests, escapes and lines that do not fit only
# on standard error.
messages=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$messages" ]; then
  printf '%s\n' "$messages" >&2
  exit 1
fi
echo "Man page: no warnings"
