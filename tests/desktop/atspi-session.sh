#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a private D-Bus session bus that can start the
# accessibility bus (at-spi2-core) and nothing else, so that no keyring or
# other desktop service is started for it; the buses end with the command.
#   atspi-session.sh PROGRAM [ARGS...]
set -euo pipefail
exec "$(dirname "$0")/../dbus-session.sh" --service /usr/share/dbus-1/services/org.a11y.Bus.service "$@"
