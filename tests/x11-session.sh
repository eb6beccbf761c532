#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command under Xvfb, with the openbox window manager putting real
# frames around the windows when it is installed, in a private HOME and
# runtime directory:  x11-session.sh PROGRAM [ARGS...]
# The screen is 1280 x 1024 unless TARVIL_X11_SCREEN says otherwise (as
# 2560x2048x24, for windows drawn at twice the scale).
set -euo pipefail

if [ -z "${TARVIL_X11_INNER:-}" ]; then
  export TARVIL_X11_INNER=1
  exec xvfb-run -a -s "-screen 0 ${TARVIL_X11_SCREEN:-1280x1024x24}" "$0" "$@"
fi

work=$(mktemp -d)
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS

if command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm=$!
  # The window manager is up once it has claimed the screen.
  for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  export TARVIL_X11_WM=openbox
else
  echo "openbox not installed: testing without window frames"
fi

"$@"
