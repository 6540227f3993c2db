#!/usr/bin/env bash
# Makes the README's picture of the dashboard from a real run in a real
# terminal: the built program's demo, in English, in an xterm on a virtual X
# display, captured once its screens have settled.
#
#   scripts/dashboard-picture.sh [PROGRAM] [OUTPUT]
#
# PROGRAM defaults to build/quarsmith-monitor, OUTPUT to docs/dashboard.png.
# Everything the run writes stays in a temporary folder (HOME, settings,
# caches, the demo's own logs), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/quarsmith-monitor}")
output=$(realpath -m "${2:-docs/dashboard.png}")
[ -x "$program" ] || { echo "no program at $program (run make program first)" >&2; exit 1; }

scripts/install-deps.sh --picture

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp" "$(dirname "$output")"

# The terminal is as wide as the dashboard and as tall as its normal layout.
cat > "$work/capture.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
work=$1 program=$2 output=$3
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work/home" TMPDIR="$work/tmp" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_STATE_HOME="$work/home/.state" LANG=C.UTF-8 \
  xterm -T quarsmith-dashboard -geometry 70x46 -fa 'DejaVu Sans Mono' -fs 11 \
    -bg '#0c0c0c' -fg '#d0d0d0' -b 8 +sb -u8 \
    -e "$program" --demo --lang en --no-logo --refresh 1 &
terminal=$!
# The first screens come within a second; a few more let the writer's lines
# show in the figures.
sleep 6
xwd -name quarsmith-dashboard -silent | convert xwd:- -strip "$output"
kill "$terminal"
wait "$terminal" 2>/dev/null || true
INNER
chmod +x "$work/capture.sh"
xvfb-run -a -s "-screen 0 1024x1024x24" "$work/capture.sh" "$work" "$program" "$output"
# The demo's writer removes its folder once the dashboard is gone.
sleep 1
echo "wrote $output"
