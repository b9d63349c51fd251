#!/usr/bin/env bash
# The Windows leg: cross-builds vantry_transfer.dll, the tracing store's
# vantry_manage.dll, the raising store and the test host for 32-bit
# Windows, checks the DLL's export and import tables (nothing Windows XP
# lacks), then runs the host under Wine on every markup fixture under
# tests/data, the samples in examples/, a date-heavy history and a GBK path
# under a Chinese locale, and requires each trace to equal, byte for byte,
# the trace the Linux tool prints for the same file. Then the Windows-only
# cases: an old file held open by another handle makes the transfer return
# -1 without a single store call, and a store that raises another
# compiler's C++ exception at any call ends in -1 with the handler's calls.
#
# Needs g++-mingw-w64-i686, wine, wine32:i386 and locales
# (VANTRY_WINDOWS_LEG=1 bash scripts/setup.sh installs them); makes the
# zh_CN.GBK locale when it is missing (as root).
# VANTRY_REFERENCE_TOOL may name an already built Linux vantry-transfer;
# otherwise one is built in build/winref.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(($(nproc) < 6 ? $(nproc) : 6))

for tool in i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump wine iconv python3; do
  command -v "$tool" >/dev/null || {
    echo "run_leg: $tool is missing; run VANTRY_WINDOWS_LEG=1 bash scripts/setup.sh" >&2
    exit 1
  }
done

# --- builds ---------------------------------------------------------------
win=$root/build/win32
# A cache made with another toolchain file keeps its compilers and flags:
# start that one afresh (the Wine prefix stays).
stamp=$(sha1sum <"$root/windows/toolchain-i686-mingw.cmake")
if [[ -f $win/CMakeCache.txt && $(cat "$win/toolchain.stamp" 2>/dev/null) != "$stamp" ]]; then
  rm -rf "$win/CMakeCache.txt" "$win/CMakeFiles"
fi
mkdir -p "$win" && echo "$stamp" >"$win/toolchain.stamp"
cmake -S . -B "$win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/windows/toolchain-i686-mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVANTRY_WERROR=ON >/dev/null
cmake --build "$win" -j "$jobs"
bin=$win/bin

reference=${VANTRY_REFERENCE_TOOL:-}
if [[ -z $reference ]]; then
  ref_build=$root/build/winref
  cmake -S . -B "$ref_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVANTRY_WERROR=ON -DVANTRY_BUILD_TESTS=OFF -DVANTRY_BUILD_TOOLS=ON >/dev/null
  cmake --build "$ref_build" -j "$jobs"
  reference=$(find "$ref_build" -type f -name vantry-transfer -perm -u+x | head -n 1)
fi
[[ -x $reference ]] || { echo "run_leg: no Linux vantry-transfer to compare with" >&2; exit 1; }
reference=$(realpath "$reference")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- the DLL's tables -------------------------------------------------------
dll=$bin/vantry_transfer.dll
i686-w64-mingw32-objdump -f "$dll" | grep -q 'file format pei-i386' ||
  fail "vantry_transfer.dll is not a 32-bit PE file"
tables=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
[[ $exports == vantryTransfer ]] ||
  fail "vantry_transfer.dll must export exactly vantryTransfer, exports: ${exports//$'\n'/ }"
# Imports: only system DLLs and the store, and from the store its ten
# operations.
imported_dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$tables")
while read -r name; do
  case ${name,,} in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | vantry_manage.dll) ;;
    *) fail "vantry_transfer.dll needs $name" ;;
  esac
done <<<"$imported_dlls"
store_imports=$(awk '/DLL Name:/ { inside = ($3 == "vantry_manage.dll") }
                     inside && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' <<<"$tables" | sort | tr '\n' ' ')
expected_imports="add_category_to_category add_item_to_category create_default_content \
delete_content flush_to_disk get_root_info init uninit update_category_info update_item_info "
[[ $store_imports == "$expected_imports" ]] ||
  fail "imports from vantry_manage.dll: $store_imports"
# Windows XP SP3 and later: nothing from windows/missing_before_vista.txt,
# a subsystem version XP accepts, and nothing that would make the system
# refuse the store guard's structured-exception handler.
all_imports=$(awk '/DLL Name:/ { dll = tolower($3) }
                   dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll, $3 }' <<<"$tables")
too_new=$(grep -v '^#' "$root/windows/missing_before_vista.txt" |
  awk '{ print tolower($1), $2 }' | sort -u | comm -12 - <(sort -u <<<"$all_imports"))
[[ -z $too_new ]] || fail "vantry_transfer.dll imports what Windows XP lacks: ${too_new//$'\n'/, }"
[[ $(grep -c . <<<"$all_imports") -gt 10 ]] || fail "cannot read the import table of vantry_transfer.dll"
subsystem=$(awk '/^MajorSubsystemVersion/ { major = $2 } /^MinorSubsystemVersion/ { minor = $2 }
                 END { print major * 100 + minor }' <<<"$tables")
((subsystem <= 501)) || fail "vantry_transfer.dll wants subsystem version $subsystem (XP: 501)"
characteristics=$(awk '/^DllCharacteristics/ { print $2 }' <<<"$tables")
(((16#$characteristics & 16#400) == 0)) || fail "vantry_transfer.dll is marked NO_SEH"
# Windows (not Wine) accepts a handler of an image with a SafeSEH table
# only when the table lists it; without a load configuration there is none.
grep -q '^Entry a 00000000 00000000 Load Configuration Directory' <<<"$tables" ||
  fail "vantry_transfer.dll has a load configuration: its SafeSEH table would have to list the store guard's handler"

# --- Wine -----------------------------------------------------------------
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
unset DISPLAY
wineserver -p 2>/dev/null || true # one server for every run below
trap 'wineserver -k 2>/dev/null || true' EXIT
host=$bin/vantry_test_host.exe
work=$win/leg
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"

windows_path() { # /a/b -> Z:\a\b
  local p=${1//\//\\}
  echo "Z:$p"
}

# Runs one old file through both builds; the location is the same relative
# name on both sides, so the traces' init lines agree.
compare() {
  local label=$1 old=$2 location=$3
  local status
  (cd "$work/linux" && "$reference" trace "$old" "$location" >"$location" 2>"$location.err") || true
  rm -f "$work/windows/$location"
  status=0
  (cd "$work/windows" && wine "$host" "$(windows_path "$old")" "$location") || status=$?
  local expected_status=0
  [[ $(tail -n 1 "$work/linux/$location") == '{"result":-1}' ]] && expected_status=255
  if [[ $status != "$expected_status" ]]; then
    fail "$label: host exit status $status, the Linux trace says $expected_status"
  elif ! cmp -s "$work/linux/$location" "$work/windows/$location"; then
    fail "$label: traces differ ($work/linux/$location, $work/windows/$location)"
    diff <(cut -c1-120 "$work/linux/$location") <(cut -c1-120 "$work/windows/$location") |
      head -n 10 >&2 || true
  else
    echo "ok   $label ($(wc -l <"$work/linux/$location") lines)"
  fi
}

cases=0
while IFS= read -r -d '' fixture; do
  cases=$((cases + 1))
  rel=${fixture#"$root"/}
  compare "$rel" "$fixture" "case$cases.trace"
done < <(find "$root/tests/data" "$root/examples" -type f -name '*.xml' -print0 2>/dev/null | sort -z)
((cases > 0)) || fail "no markup fixture found under tests/data or examples"

# Long runs: values past the decoder's inline area, a tag with a "<" inside
# it, and a referrer (read from the first unnamed child, decoded twice)
# whose text run is cut by a stray ">" and is longer than the parser's 32 KB
# inline buffer, so that the run is gathered on the process heap.
python3 - "$work/long_runs.xml" <<'EOF'
import base64, sys
wrap = lambda b: base64.b64encode(b"AA" + b + b"ZZ")
downloaded = "已下载".encode("gbk")
referrer = wrap(wrap(b"http://r/" + b"r" * 26000))
assert len(referrer) > 40000
with open(sys.argv[1], "wb") as f:
    f.write(b'<Folder name="' + downloaded + b'">\r\n')
    f.write(b'<Folder name="' + b"n" * 20000 + b"<" + b"n" * 20000 +
            b'"><PATH>' + wrap(b"C:\\" + b"p" * 3000) + b"</PATH>\r\n")
    # The ">" opens the unnamed child; the second closing tag ends
    # REFEREPAGE itself.
    f.write(b"<Item><URL>" + wrap(b"http://x/" + b"u" * 5000) + b"</URL>" +
            b"<REFEREPAGE>" + referrer[:20000] + b">" + referrer[20000:] +
            b"</REFEREPAGE></REFEREPAGE><COMMENT>" + wrap(b"c" * 50000) +
            b"</COMMENT><CAT>" + wrap(downloaded) + b"</CAT></Item>\r\n")
    f.write(b"</Folder>\r\n</Folder>\r\n")
EOF
compare "long runs and values" "$work/long_runs.xml" long_runs.trace

# Dates: thousands of start and finish texts across the whole range of the
# date rules (day counts before day 0 included); the 32-bit build's doubles
# must come out bit for bit as the 64-bit build's.
python3 "$root/windows/make_date_history.py" "$work/dates.xml" >/dev/null
failures_before=$failures
compare "date-heavy history" "$work/dates.xml" dates.trace
# About 115 MB each; kept only to look at a difference.
((failures > failures_before)) || rm -f "$work/linux/dates.trace" "$work/windows/dates.trace"

# Paths the loader cannot read as a file: missing, below a file (missing
# too), and a folder (there but unreadable).
compare "missing old file" "$work/no-such-history.xml" missing.trace
compare "old file below a file" "$work/long_runs.xml/inside.xml" below-file.trace
mkdir -p "$work/a-folder.xml"
compare "folder as old file" "$work/a-folder.xml" folder.trace

# --- an old file held open by another handle --------------------------------
held=$work/held.xml
printf '<Folder name="a">\r\n<Item><URL>QUFodHRwOi8veC9aWg==</URL></Item>\r\n</Folder>\r\n' >"$held"
for mode in exclusive shared; do
  rm -f "$work/windows/held-$mode.trace"
  status=0
  (cd "$work/windows" && wine "$host" --hold=$mode "$(windows_path "$held")" "held-$mode.trace") || status=$?
  if [[ $status != 255 ]]; then
    fail "held ($mode): host exit status $status, want 255 (-1)"
  elif [[ $(cat "$work/windows/held-$mode.trace") != '{"result":-1}' ]]; then
    fail "held ($mode): the store was called: $(cut -c1-80 "$work/windows/held-$mode.trace" | head -n 3)"
  else
    echo "ok   old file held open ($mode): -1, no store call"
  fi
done
# The same file, no longer held, goes through.
compare "held file, released" "$held" released.trace

# --- a Chinese system --------------------------------------------------------
# Wine under a zh_CN.GBK locale has the ANSI code page 936, so the host's
# narrow paths are GBK. An old history whose folder and file names hold GBK
# characters, passed as those bytes, must give the trace of the same file
# under an ASCII name.
gbk_locale=$(locale -a 2>/dev/null | grep -i -x -m 1 'zh_CN\.gbk' || true)
if [[ -z $gbk_locale ]]; then
  # From the locales package; needs to write the system's locale archive.
  localedef -i zh_CN -f GBK zh_CN.GBK >/dev/null 2>&1 || true
  gbk_locale=$(locale -a 2>/dev/null | grep -i -x -m 1 'zh_CN\.gbk' || true)
fi
if [[ -z $gbk_locale ]]; then
  fail "no zh_CN.GBK locale and localedef -i zh_CN -f GBK zh_CN.GBK failed (needs the locales package and root)"
else
  gbk_dir=$work/$(printf '历史记录' | iconv -f UTF-8 -t GBK)
  gbk_old=$gbk_dir/$(printf '下载历史.xml' | iconv -f UTF-8 -t GBK)
  mkdir -p "$gbk_dir"
  cp "$root/examples/old_history.xml" "$gbk_old"
  cp "$root/examples/old_history.xml" "$work/ascii_history.xml"
  (cd "$work/linux" && "$reference" trace "$work/ascii_history.xml" gbk.trace >gbk.trace)
  rm -f "$work/windows/gbk.trace"
  status=0
  (cd "$work/windows" && LC_ALL=$gbk_locale LANG=$gbk_locale \
    wine "$host" --acp=936 "$(windows_path "$gbk_old")" gbk.trace) || status=$?
  if [[ $status != 0 ]]; then
    fail "GBK path: host exit status $status"
  elif ! cmp -s "$work/linux/gbk.trace" "$work/windows/gbk.trace"; then
    fail "GBK path: the trace differs from the ASCII name's ($work/linux/gbk.trace, $work/windows/gbk.trace)"
  else
    echo "ok   GBK folder and file name under code page 936 ($(wc -l <"$work/linux/gbk.trace") lines, as the ASCII name's)"
  fi
fi

# --- a store that raises like another compiler's runtime --------------------
# The raising store DLL (vantry_manage/windows/raising_exports.cc) sits in a
# folder of its own with copies of the library and the host, so the loader
# binds the library to it. For every call position k of a small transfer:
# once (call k raises), from (every call from k on but uninit raises) and,
# at the first, a middle and the last call, fault (an access violation,
# which must reach the host untouched: status 8, nothing unwound).
raising=$work/raising
mkdir -p "$raising"
cp "$bin/raising/vantry_manage.dll" "$bin/vantry_transfer.dll" "$host" "$raising/"
raise_old=$work/raise.xml
cp "$root/tests/data/e2e/links.xml" "$raise_old"
(cd "$work/linux" && "$reference" trace "$raise_old" raise.trace >raise.clean)
raise_calls=$(($(wc -l <"$work/linux/raise.clean") - 1))
raise_runs=0 failures_before=$failures
raise_case() {
  local mode=$1 k=$2 want_status=$3
  local expected=$raising/expected-$mode-$k status=0
  python3 "$root/windows/raise_expectation.py" "$work/linux/raise.clean" "$k" "$mode" >"$expected"
  rm -f "$raising/raise.trace"
  (cd "$raising" && VANTRY_RAISE_AT=$k VANTRY_RAISE_MODE=$mode \
    wine "$raising/vantry_test_host.exe" "$(windows_path "$raise_old")" raise.trace \
    2>"$raising/stderr-$mode-$k") || status=$?
  raise_runs=$((raise_runs + 1))
  if [[ $status != "$want_status" ]]; then
    fail "raise $mode at call $k: host exit status $status, want $want_status ($(head -c 200 "$raising/stderr-$mode-$k"))"
  elif ! cmp -s "$expected" "$raising/raise.trace"; then
    fail "raise $mode at call $k: the store's log differs from $expected"
    diff <(cut -c1-100 "$expected") <(cut -c1-100 "$raising/raise.trace") | head -n 8 >&2 || true
  elif [[ $mode == fault ]] && ! grep -q '0xc0000005' "$raising/stderr-$mode-$k"; then
    fail "raise fault at call $k: the host did not see the access violation"
  fi
}
for ((k = 1; k <= raise_calls; ++k)); do
  raise_case once "$k" 255
  if ((k < raise_calls)); then raise_case from "$k" 255; else raise_case from "$k" 0; fi
done
for k in 1 $(((raise_calls + 1) / 2)) "$raise_calls"; do raise_case fault "$k" 8; done
((failures > failures_before)) || echo "ok   store raising at each of $raise_calls calls: $raise_runs runs, -1 with the handler's calls, uninit last, faults reach the host"

if ((failures)); then
  echo "Windows leg: $failures failure(s)" >&2
  exit 1
fi
echo "Windows leg: all checks passed"
