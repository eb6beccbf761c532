#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, build and script file of the project carries the licence's
# SPDX line near its top, and LICENSE holds the licence's text.
set -euo pipefail
root=${1:?usage: licence_headers.sh SOURCE_DIR}
cd "$root"
line='SPDX-License-Identifier: GPL-3.0-or-later'

grep -q 'GNU GENERAL PUBLIC LICENSE' LICENSE && grep -q 'Version 3, 29 June 2007' LICENSE ||
  { echo "LICENSE does not hold the GNU GPL version 3"; exit 1; }

missing=0
while IFS= read -r -d '' f; do
  if ! head -n 3 "$f" | grep -qF "$line"; then
    echo "no licence line in the first three lines: $f"
    missing=$((missing + 1))
  fi
done < <(find . \( -path './build*' -o -path './.git' -o -path './debian/tarvil*' -o -path './debian/.debhelper' \
                   -o -path './obj-*' -o -path '*/corpus' \) -prune -o -type f \
              \( -name '*.cpp' -o -name '*.h' -o -name 'CMakeLists.txt' -o -name 'Makefile' -o -name '*.sh' \
                 -o -name '*.py' -o -name '*.cmake' -o -path './scripts/*' -o -path './.ci/*' -o -path ./debian/rules \) -print0)
[ "$missing" -eq 0 ] || { echo "$missing file(s) without the licence line"; exit 1; }
echo "every source, build and script file carries the licence line"
