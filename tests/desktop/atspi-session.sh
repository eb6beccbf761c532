#!/usr/bin/env bash
# Runs a command in a private D-Bus session bus that can start the
# accessibility bus (at-spi2-core) and nothing else, so that no keyring or
# other desktop service is started for it; the buses end with the command.
#   atspi-session.sh PROGRAM [ARGS...]
set -euo pipefail

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/services"
cp /usr/share/dbus-1/services/org.a11y.Bus.service "$dir/services/"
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
