#!/usr/bin/env bash
# The installed tree where nobody built it: installs BUILD into a temporary
# prefix, moves the tree to another folder and runs the installed tool there
# on the sample (run, show, check), also from a flat copy (the tool and both
# libraries in one folder), and requires every library to come from that
# copy; checks the run paths; compiles the installed header alone as C and
# C++ (and for 32-bit Windows where mingw-w64 is there). Then builds the
# Debian package, checks its file list and fields, and runs the tool from
# its unpacked files.
# Usage: install_test.sh BUILD SOURCE
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the sample of its own: the transfer holds its old file
# exclusively, and the embedding tests read the sample at the same time.
sample=$work/old_history.xml
cp "$source/examples/old_history.xml" "$sample"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# --- the installed tree, moved ---------------------------------------------
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved" # nothing stays where it was installed
tree=$work/moved
want_files="bin/vantry-transfer
include/vantry_transfer.h
lib/libvantry_manage.so
lib/libvantry_transfer.so
share/doc/vantry-transfer/README.md
share/doc/vantry-transfer/embedding.md
share/doc/vantry-transfer/store.md
share/doc/vantry-transfer/tool.md"
files=$(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[[ $files == "$want_files" ]] || fail "installed files: $(echo $files)"

# Run paths: relative to the file, nothing of the build tree.
run_path() {
  readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p'
}
[[ $(run_path "$tree/bin/vantry-transfer") == '$ORIGIN/../lib:$ORIGIN' ]] ||
  fail "the tool's run path: $(run_path "$tree/bin/vantry-transfer")"
[[ $(run_path "$tree/lib/libvantry_transfer.so") == '$ORIGIN' ]] ||
  fail "the transfer library's run path: $(run_path "$tree/lib/libvantry_transfer.so")"
[[ -z $(run_path "$tree/lib/libvantry_manage.so") ]] ||
  fail "the store library's run path: $(run_path "$tree/lib/libvantry_manage.so")"

# The build's own tool makes the store to compare with.
reference_tool=$build/tools/vantry-transfer
mkdir -m 700 "$work/reference"
"$reference_tool" run "$sample" "$work/reference/history.db" >/dev/null
"$reference_tool" show "$work/reference/history.db" >"$work/reference/show.txt"

# Runs the tool at $1 on the sample in a folder of its own named $2: run,
# show (as the build's tool shows its store), check; each library it loads
# must come from below $3.
try_tool() {
  local tool=$1 label=$2 root=$3
  local dir=$work/$label
  mkdir -m 700 "$dir"
  if ! (cd "$dir" && LD_DEBUG=files LD_DEBUG_OUTPUT=$dir/ld "$tool" run "$sample" history.db \
    >run.out 2>&1); then
    fail "$label: run failed: $(cat "$dir/run.out")"
    return
  fi
  local loaded
  for library in libvantry_transfer.so libvantry_manage.so; do
    loaded=$(cat "$dir"/ld.* | sed -n "s|.*calling init: \(.*/$library\)\$|\1|p" |
      xargs -r realpath -m | sort -u)
    [[ $loaded == "$root"/* && $(wc -l <<<"$loaded") == 1 ]] ||
      fail "$label: $library loaded from ${loaded:-nowhere}, not from $root"
  done
  (cd "$dir" && "$tool" show history.db >show.txt) || fail "$label: show failed"
  cmp -s "$dir/show.txt" "$work/reference/show.txt" ||
    fail "$label: show differs from the build's ($(diff "$work/reference/show.txt" "$dir/show.txt" | head -n 4))"
  (cd "$dir" && "$tool" check "$sample" history.db >check.out 2>&1) ||
    fail "$label: check failed: $(cat "$dir/check.out")"
  [[ $("$tool" --version) == "vantry-transfer $version" ]] ||
    fail "$label: --version says $("$tool" --version)"
}
try_tool "$tree/bin/vantry-transfer" from-moved-tree "$tree"

# The tool with both libraries beside it.
mkdir "$work/flat"
cp "$tree/bin/vantry-transfer" "$tree"/lib/*.so "$work/flat/"
try_tool "$work/flat/vantry-transfer" from-flat-copy "$work/flat"

# The installed header alone, as C and C++, with nothing else to include.
for compiler in "gcc -x c -std=c99" "g++ -x c++ -std=c++17"; do
  for system in native i686-w64-mingw32; do
    compile=$compiler
    if [[ $system != native ]]; then
      command -v "$system-gcc" >/dev/null || continue
      compile="$system-$compiler"
    fi
    # shellcheck disable=SC2086
    $compile -Wall -Wextra -pedantic -Werror -fsyntax-only \
      -I "$tree/include" -include vantry_transfer.h /dev/null 2>"$work/header.err" ||
      fail "the installed header does not compile with $compile: $(head -n 5 "$work/header.err")"
  done
done

# --- the Debian package ----------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.out" 2>&1) ||
  fail "cpack: $(tail -n 20 "$work/cpack.out")"
deb=$(find "$work/package" -maxdepth 1 -name '*.deb')
if [[ $(wc -l <<<"$deb") != 1 || -z $deb ]]; then
  fail "cpack made no single .deb: ${deb:-none}"
else
  [[ $(basename "$deb") == vantry-transfer_"$version"_$(dpkg --print-architecture).deb ]] ||
    fail "package file name: $(basename "$deb")"
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | LC_ALL=C sort)
  [[ $listed == "$want_files" ]] || fail "the package holds: $(echo $listed)"
  [[ $(dpkg-deb -f "$deb" Package Version) == "Package: vantry-transfer"$'\n'"Version: $version" ]] ||
    fail "package fields: $(dpkg-deb -f "$deb" Package Version)"
  depends=$(dpkg-deb -f "$deb" Depends)
  for needed in libsqlite3 libsodium libstdc++6 libc6; do
    [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
  done
  dpkg-deb -x "$deb" "$work/unpacked"
  try_tool "$work/unpacked/usr/bin/vantry-transfer" from-package "$work/unpacked/usr"
fi

if ((failures)); then
  echo "install test: $failures failure(s)" >&2
  exit 1
fi
echo "install test: the moved tree, a flat copy and the package work; header stands alone"
