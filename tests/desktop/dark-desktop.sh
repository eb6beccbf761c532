#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a dark GTK desktop with a 16-point font: Qt's GTK 3
# platform theme, Adwaita's dark variant, the font in GTK's settings of the
# session's own configuration folder:  dark-desktop.sh PROGRAM [ARGS...]
# The program sees TARVIL_DARK_DESKTOP set, to hold that the desktop's
# palette it got is dark indeed (Qt falls back quietly to its own palette
# where the theme does not load).
set -euo pipefail

config=${XDG_CONFIG_HOME:-$HOME/.config}
mkdir -p "$config/gtk-3.0"
cat >"$config/gtk-3.0/settings.ini" <<'INI'
[Settings]
gtk-theme-name = Adwaita
gtk-application-prefer-dark-theme = 1
gtk-font-name = Sans 16
INI
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark TARVIL_DARK_DESKTOP=1
exec "$@"
