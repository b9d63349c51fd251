#!/usr/bin/env bash
# The Windows DLL's version resource: vantry_transfer.dll in the cross build
# BUILD (build/win32, made by windows/run_leg.sh) must carry a version
# resource whose file and product versions, as numbers and as texts, are
# the project's version in that build's CMake cache.
# Usage: dll_version.sh BUILD
set -euo pipefail
build=$1
dll=$build/bin/vantry_transfer.dll
[[ -f $dll ]] || { echo "dll_version: no $dll; run windows/run_leg.sh first" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] ||
  { echo "dll_version: cannot read the project's version from $build/CMakeCache.txt" >&2; exit 1; }
numbers="${BASH_REMATCH[1]}, ${BASH_REMATCH[2]}, ${BASH_REMATCH[3]}, 0"
# windres reads the resources of a PE image back as a script.
resources=$(i686-w64-mingw32-windres -i "$dll" -O rc)
failures=0
expect() {
  grep -qxF -- "$1" <<<"$(sed 's/^[[:space:]]*//' <<<"$resources")" || {
    echo "FAIL: vantry_transfer.dll's version resource lacks: $1" >&2
    failures=$((failures + 1))
  }
}
expect "FILEVERSION $numbers"
expect "PRODUCTVERSION $numbers"
expect "VALUE \"FileVersion\", \"$version\""
expect "VALUE \"ProductVersion\", \"$version\""
expect "VALUE \"OriginalFilename\", \"vantry_transfer.dll\""
expect "FILETYPE 0x2" # a DLL
((failures == 0)) || exit 1
echo "ok   vantry_transfer.dll carries version $version"
