#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The version CMake sets is the one everything names: the program's
# --version, the manual page, the newest release of the metainfo and the
# newest entry of debian/changelog, each with the release date CMake sets;
# and where the version is tagged in git, the tag is of that day. (The About
# box takes the same TARVIL_VERSION; tests/dialogs/test_about.cpp reads it.)
#   version.sh VERSION RELEASE_DATE SOURCE_DIR PROGRAM MANUAL_PAGE
set -euo pipefail
version=$1
date=$2
source=$3
program=$4
manual=$5
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version)
[ "$out" = "Tarvil $version" ] || fault "tarvil --version prints \"$out\", CMake sets $version"

th=$(grep '^\.TH ' "$manual")
[ "$th" = ".TH TARVIL 1 \"$date\" \"Tarvil $version\" \"User Commands\"" ] ||
  fault "the manual page's title line is $th; CMake sets $version of $date"

# The releases, newest first: VERSION DATE a line.
releases=$(sed -n 's/.*<release version="\([^"]*\)" date="\([^"]*\)".*/\1 \2/p' \
  "$source/resources/org.tarvil.Tarvil.metainfo.xml")
newest=$(head -n1 <<<"$releases")
[ "$newest" = "$version $date" ] || fault "the metainfo's newest release is \"$newest\", CMake sets $version of $date"
[ "$(grep -c '<release ' "$source/resources/org.tarvil.Tarvil.metainfo.xml")" = "$(grep -c . <<<"$releases")" ] ||
  fault "a release of the metainfo has no version or no date"
[ "$(cut -d' ' -f1 <<<"$releases" | sort -u | wc -l)" = "$(grep -c . <<<"$releases")" ] ||
  fault "the metainfo names a version twice"

changelog=$source/debian/changelog
if [ -f "$changelog" ]; then
  entry=$(head -n1 "$changelog")
  package_version=$(sed -n '1s/^tarvil (\([^)]*\)) .*/\1/p' "$changelog")
  [ "${package_version%-*}" = "$version" ] && [ "$package_version" != "$version" ] ||
    fault "debian/changelog begins \"$entry\", CMake sets $version (VERSION-REVISION)"
  trailer=$(grep -m1 '^ -- ' "$changelog" || true)
  entry_date=$(date -u -d "${trailer##*>  }" +%F 2>/dev/null || echo "none")
  [ "$entry_date" = "$date" ] || fault "debian/changelog's newest entry is of $entry_date, CMake sets $date"
else
  fault "there is no debian/changelog"
fi

if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  for tag in "v$version" "$version"; do
    if git -C "$source" rev-parse -q --verify "refs/tags/$tag" >/dev/null; then
      tagged=$(git -C "$source" log -1 --format=%cs "$tag^{commit}")
      tagger=$(git -C "$source" for-each-ref --format='%(taggerdate:short)' "refs/tags/$tag")
      [ "${tagger:-$tagged}" = "$date" ] || fault "the tag $tag is of ${tagger:-$tagged}, the release of $date"
    fi
  done
fi

[ "$faults" -eq 0 ] || exit 1
echo "version $version of $date: --version, the manual page, the metainfo and debian/changelog agree"
