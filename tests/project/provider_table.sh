#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The client ids a build is given go into the table of providers, each into
# its own section's line, and every other byte of the table stays as it is;
# without them the table is the shipped file itself.
#   provider_table.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: provider_table.sh SOURCE_DIR}
table=$root/resources/oauth2-providers.ini
script=$root/resources/ProviderTable.cmake
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

cmake -DSOURCE="$table" -DOUTPUT="$dir/plain.ini" -P "$script"
cmp -s "$table" "$dir/plain.ini" || fail "without client ids the table is not the shipped file"

# A value may hold what CMake would take for a list separator.
cmake -DSOURCE="$table" -DOUTPUT="$dir/ids.ini" -DGOOGLE_CLIENT_ID=123-abc.apps.googleusercontent.com \
  "-DGOOGLE_CLIENT_SECRET=GOCSPX-a;b" -DMICROSOFT_CLIENT_ID=00000000-1111-2222-3333-444444444444 -P "$script"
# The value of KEY in SECTION of a file.
value() {
  awk -v section="[$2]" -v key="$3" -F= '
    /^\[/ { current = $0 }
    current == section && $1 == key { print substr($0, length(key) + 2) }' "$1"
}
[ "$(value "$dir/ids.ini" Google ClientId)" = 123-abc.apps.googleusercontent.com ] || fail "Google's client id"
[ "$(value "$dir/ids.ini" Google ClientSecret)" = "GOCSPX-a;b" ] || fail "Google's client secret"
[ "$(value "$dir/ids.ini" Microsoft ClientId)" = 00000000-1111-2222-3333-444444444444 ] ||
  fail "Microsoft's client id"
[ -z "$(value "$dir/ids.ini" Microsoft ClientSecret)" ] || fail "Microsoft got a client secret"
# Nothing else changed: the same lines once the three are taken out.
diff <(grep -v '^Client' "$table") <(grep -v '^Client' "$dir/ids.ini") >/dev/null || fail "other lines changed"
[ "$(grep -c '^Client' "$dir/ids.ini")" = "$(grep -c '^Client' "$table")" ] || fail "lines were added or lost"
echo "the client ids go into their sections and nothing else changes"
