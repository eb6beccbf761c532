#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the program as "make install DESTDIR=..." does and checks what a
# desktop finds: the files, the desktop entry and the metainfo as their
# validators judge them, every size of the icon, the manual page, the
# installed program's command line without a display, and, started once in
# a fresh home under X, that it keeps its settings in the XDG configuration
# directory and not beside itself.
#   install.sh BUILD_DIR   (run under tests/x11-session.sh)
set -euo pipefail
build=$1

# The tools this test runs, each named where it is missing (a minimal Debian
# has no groff or man); scripts/install-deps installs them all.
for tool in cmake desktop-file-validate appstreamcli groff man xdotool od; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is not installed: scripts/install-deps installs it"
    exit 1
  }
done
# The version CMake set for this build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "FAIL: no project version in $build/CMakeCache.txt"; exit 1; }

stage=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$stage"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage/install.log"
root="$stage/usr"
id=org.tarvil.Tarvil

for file in bin/tarvil "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
  "share/icons/hicolor/scalable/apps/$id.svg" share/man/man1/tarvil.1 share/tarvil/wserr.txt \
  share/tarvil/oauth2-providers.ini; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
[ -x "$root/bin/tarvil" ] || fail "bin/tarvil cannot be run"
echo "installed: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
# No error and no warning, pedantic notes included in the report.
report=$(appstreamcli validate --pedantic --no-net "$root/share/metainfo/$id.metainfo.xml") ||
  fail "appstreamcli validate: $report"
! grep -E '^[EW]: ' <<<"$report" || fail "the metainfo has errors or warnings: $report"
echo "metainfo: ${report//$'\n'/; }"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$root/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo names another licence"
# No homepage or screenshot exists yet, and a placeholder is worse than none.
! grep -E '<url |<screenshot' "$root/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo names a web page, and there is none"
grep -qx "Icon=$id" "$root/share/applications/$id.desktop" || fail "the desktop entry names another icon"
grep -qx "Exec=tarvil" "$root/share/applications/$id.desktop" || fail "the desktop entry starts another program"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo launches another desktop entry"

# Each PNG is as large as the directory it lies in says: its width and height
# are the big-endian numbers at bytes 16 to 23.
for size in 16 22 24 32 48 64 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no icon of $size pixels"
  [ "$(od -An -c -j1 -N3 "$png" | tr -d ' ')" = "PNG" ] || fail "the icon of $size pixels is no PNG"
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  width=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
  height=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "the icon of $size pixels is $width x $height"
done

warnings=$(groff -man -ww -z "$root/share/man/man1/tarvil.1" 2>&1) || fail "groff ended with $?: $warnings"
[ -z "$warnings" ] || fail "the manual page: $warnings"
MANWIDTH=80 man -l "$root/share/man/man1/tarvil.1" 2>/dev/null | grep -q -- "--settings" ||
  fail "the manual page names no --settings"

# The command line, with no display at all.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/tarvil")
out=$("${nodisplay[@]}" --version) || fail "--version ended with $?"
[ "$out" = "Tarvil $version" ] || fail "--version printed: $out, CMake sets $version"
out=$("${nodisplay[@]}" --help) || fail "--help ended with $?"
grep -q "^Usage: tarvil \[options\]" <<<"$out" || fail "--help printed: $out"
grep -q -- "--settings <FILE>" <<<"$out" || fail "--help names no --settings: $out"
status=0
err=$("${nodisplay[@]}" --no-such-option 2>&1 >/dev/null) || status=$?
[ "$status" = 2 ] || fail "an unknown option ended with $status"
grep -q "Unknown option 'no-such-option'" <<<"$err" && grep -q "^Usage: tarvil" <<<"$err" ||
  fail "an unknown option printed: $err"
echo "command line: --version, --help and an unknown option as expected, without a display"

# Started once, in the fresh home that x11-session.sh gives, the installed
# program keeps its settings in the configuration directory. Nothing is
# written before the Setup dialog closes: Alt+S opens it, two Tabs go from
# OK past Cancel to the interval, and Enter after "7" presses OK.
[ -n "${DISPLAY:-}" ] || fail "no X server: run through tests/x11-session.sh"
settings="${XDG_CONFIG_HOME:?}/tarvil/tarvil.ini"
[ ! -e "$settings" ] || fail "the home is not fresh"
# No session bus: the key goes into the key file, and none is started.
DBUS_SESSION_BUS_ADDRESS=disabled: "$root/bin/tarvil" &
pid=$!

window() {
  local found=""
  for _ in $(seq 1 200); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}
focus() {
  if [ -n "${TARVIL_X11_WM:-}" ]; then xdotool windowactivate --sync "$1"; else xdotool windowfocus --sync "$1"; fi
}

main=$(window '^Tarvil$')
[ -n "$main" ] || fail "no window named Tarvil"
focus "$main"
xdotool key alt+s
setup=$(window '^Setup$')
[ -n "$setup" ] || fail "Alt+S opened no Setup dialog"
focus "$setup"
xdotool key Tab Tab
xdotool type 7
xdotool key Return
for _ in $(seq 1 200); do
  [ -f "$settings" ] && break
  sleep 0.1
done
[ -f "$settings" ] || fail "no settings in $settings; beside the program: $(ls "$root/bin")"
grep -q "^Interval=7" "$settings" || fail "the settings hold: $(cat "$settings")"
[ ! -e "$root/bin/tarvil.ini" ] || fail "settings were written beside the installed program"
echo "settings: $settings"

# Alt+X ends it, with 0.
focus "$main"
xdotool key alt+x
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Alt+X did not end the program"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "the program ended with $status"
echo "the installed program: settings in the configuration directory, ended by Alt+X with 0"
