#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The floors only go down: platform/ uses nothing of the project above it,
# desktop/ and mail/ only platform/ (and mail/ never desktop/). Every library
# names the source root as its include directory, so a header of a folder
# above compiles wherever it is included; this holds the rule instead, over
# the sources' project includes and the libraries the folders link.
set -euo pipefail
root=${1:?usage: layers.sh SOURCE_DIR}
cd "$root"

faults=0
# folder, the folders whose headers it may include, the libraries it may name
check() {
  local folder=$1 headers=$2 libraries=$3 line name
  while IFS= read -r line; do
    name=$(sed -E 's@^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]*)/.*@\1@' <<<"$line")
    if ! [[ " $headers " == *" $name "* ]]; then
      echo "$folder/ includes from $name/: $line"
      faults=$((faults + 1))
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$folder"/*.h "$folder"/*.cpp || true)
  while IFS= read -r name; do
    if ! [[ " $libraries " == *" $name "* ]]; then
      echo "$folder/CMakeLists.txt names $name"
      faults=$((faults + 1))
    fi
  done < <(grep -o 'tarvil_[A-Za-z0-9_]*' "$folder/CMakeLists.txt" | sort -u)
}

check platform "platform" "tarvil_platform_core tarvil_platform"
check desktop "desktop platform" "tarvil_desktop_core tarvil_desktop tarvil_platform_core tarvil_platform"
check mail "mail platform" "tarvil_mail tarvil_platform_core"

[ "$faults" -eq 0 ] || { echo "$faults use(s) of a folder above"; exit 1; }
echo "platform/ uses nothing above it; desktop/ and mail/ only platform/"
