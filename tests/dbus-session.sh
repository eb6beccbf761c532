#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a private D-Bus session bus that starts no service but
# the ones named with --service (D-Bus service files), so that nothing of the
# machine's desktop (a keyring, a notification service, a panel) answers on
# it; the bus ends with the command.
#   dbus-session.sh [--service FILE]... PROGRAM [ARGS...]
set -euo pipefail

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/services"
while [ "${1:-}" = "--service" ]; do
  cp "$2" "$dir/services/"
  shift 2
done
cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
status=0
dbus-run-session --config-file="$dir/session.conf" -- "$@" || status=$?
exit "$status"
