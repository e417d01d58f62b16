#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The folder table of ARCHITECTURE.md gives, for every source folder, the
# DEPS its CMakeLists.txt hands to larkspan_add_library, and every folder of
# the project a folder names there is one whose headers it includes: a
# dependency no file uses (a widget layer kept after its last use, say)
# fails as a wrong line of the table does.
#
# usage: check_folder_table.sh <source folder>
set -eu

source_dir=$1
notes="$source_dir/ARCHITECTURE.md"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The table's rows as "folder|deps", the folder without its slash and the
# deps as the table words them, one comma-separated list.
rows=$(awk '
  /^## / { inside = ($0 == "## Folders, lowest first") }
  inside && /^\| `[^`]*\/` \|/ {
    split($0, cells, "|")
    folder = cells[2]; deps = cells[3]
    gsub(/[ `]/, "", folder); sub(/\/$/, "", folder)
    gsub(/^ +| +$/, "", deps)
    print folder "|" deps
  }' "$notes")
[ -n "$rows" ] || fail "no folder table in $notes"

# The DEPS of the folder's larkspan_add_library call, in the table's words,
# sorted, one a line; nothing for a folder that builds no library.
cmake_deps() {
  [ -f "$source_dir/$1/CMakeLists.txt" ] || return 0
  tr '\n' ' ' <"$source_dir/$1/CMakeLists.txt" |
    sed -n 's/.*larkspan_add_library(\([^)]*\)).*/\1/p' |
    awk '{ for (i = 1; i <= NF; ++i) { if ($i == "DEPS") on = 1; else if ($i == "EXCLUDE") on = 0; else if (on) print $i } }' |
    sed -e 's/^ui_common$/ui\/common/' -e 's/^Qt6::\(.*\)$/Qt \1/' -e 's/^SQLite::SQLite3$/SQLite/' \
      -e 's/^PkgConfig::PLIST$/libplist/' -e 's/^PkgConfig::ARCHIVE$/libarchive/' -e 's/^MbedTLS::\(.*\)$/\1/' \
      -e 's/^[$]{CMAKE_DL_LIBS}$/libdl/' |
    sort
}

# The headers of the project's folder that the files of a folder include.
included_from() {
  for header in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source_dir/$1"/*.h "$source_dir/$1"/*.cpp | sort -u); do
    [ -f "$source_dir/$2/$header" ] && echo "$header"
  done
  return 0
}

tabled=""
echo "$rows" | {
  while IFS='|' read -r folder deps; do
    [ -d "$source_dir/$folder" ] || fail "the table names $folder/, which is not a folder"
    table=$(printf '%s\n' "$deps" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$' | sort || true)
    built=$(cmake_deps "$folder")
    [ "$table" = "$built" ] || fail "$folder/: the table gives the DEPS
$table
where $folder/CMakeLists.txt gives
$built"
    for dep in $(printf '%s\n' "$built" | grep -v ' ' || true); do
      [ -f "$source_dir/$dep/CMakeLists.txt" ] || continue
      [ -n "$(included_from "$folder" "$dep")" ] || fail "$folder/ names $dep in its DEPS and includes none of its headers"
    done
    tabled="$tabled $folder"
  done
  # Every folder that builds a library has its row.
  find "$source_dir" -mindepth 2 -maxdepth 3 -name CMakeLists.txt -exec grep -l 'larkspan_add_library(' {} + |
    while read -r list; do
      folder=${list#"$source_dir/"}
      folder=${folder%/CMakeLists.txt}
      case " $tabled " in
        *" $folder "*) ;;
        *) fail "$folder/ builds a library and has no row in the folder table of ARCHITECTURE.md" ;;
      esac
    done
  echo "the folder table gives the DEPS of each of$tabled, and each folder they name is used"
}
