#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program under Xvfb: finds its window by the name "Tarvil",
# saves a screenshot, presses Exit and expects the program to end with 0.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"

if [ -z "${TARVIL_SMOKE_INNER:-}" ]; then
  export TARVIL_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

# A copy of the program in a directory of its own, so that its settings file
# lands there and not in the build tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/tarvil"
cp "$(dirname "$program")/wserr.txt" "$work/" 2>/dev/null || true
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS

"$work/tarvil" &
pid=$!

wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name '^Tarvil$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
if [ -z "$wid" ]; then
  echo "no window named Tarvil"
  kill "$pid" 2>/dev/null || true
  exit 1
fi
sleep 0.5
import -window root "$out/smoke-screenshot.png"
echo "screenshot: $out/smoke-screenshot.png"

# The minimised entry's label is the application title (EWMH icon name).
xprop -id "$wid" _NET_WM_ICON_NAME | grep -q '"Tarvil"' || { echo "icon name is not Tarvil"; xprop -id "$wid" _NET_WM_ICON_NAME; kill "$pid"; exit 1; }

# Exit is the third button: its centre lies at (129, 38) of the 210-wide design.
eval "$(xdotool getwindowgeometry --shell "$wid")"
x=$((129 * WIDTH / 210))
y=$((38 * HEIGHT / 79))
xdotool mousemove --window "$wid" "$x" "$y" click 1

for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "Exit did not end the program"
  kill "$pid"
  exit 1
fi
wait "$pid"
status=$?
echo "exit status $status"
[ "$status" -eq 0 ]
