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
# otherwise the release preset builds one.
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
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
bin=$win/bin

reference=${VANTRY_REFERENCE_TOOL:-}
if [[ -z $reference ]]; then
  ref_build=$root/build/release
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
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
# Windows XP SP3 and later: every import from a system DLL on the
# allow-list windows/xp_imports.txt (each entry checked to be on XP SP3), a
# subsystem version XP accepts, and nothing that would make the system
# refuse the store guard's structured-exception handler.
all_imports=$(awk '/DLL Name:/ { dll = tolower($3) }
                   dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll, $3 }' <<<"$tables")
unchecked=$(grep -v '^#' "$root/windows/xp_imports.txt" | awk 'NF { print tolower($1), $2 }' | sort -u |
  comm -13 - <(grep -v '^vantry_manage\.dll ' <<<"$all_imports" | sort -u))
[[ -z $unchecked ]] ||
  fail "vantry_transfer.dll imports what windows/xp_imports.txt does not list as on Windows XP SP3: ${unchecked//$'\n'/, }"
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
# Host options may follow.
compare() {
  local label=$1 old=$2 location=$3
  shift 3
  local status
  (cd "$work/linux" && "$reference" trace "$old" "$location" >"$location" 2>"$location.err") || true
  rm -f "$work/windows/$location"
  status=0
  (cd "$work/windows" && wine "$host" "$@" "$(windows_path "$old")" "$location") || status=$?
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
# A host that calls with another x87 rounding direction or precision, or
# with the direction flag set: the same trace. The host also requires its
# own control word back and the flag clear after the call.
for fpu in 0x0c7f 0x087f 0x047f 0x037f; do # toward zero, up, down; 64-bit precision
  compare "date-heavy history, host's x87 control word $fpu" "$work/dates.xml" dates.trace --fpu=$fpu
done
compare "date-heavy history, host's direction flag set and 24-bit precision" \
  "$work/dates.xml" dates.trace --fpu=0x007f --std
# About 115 MB each; kept only to look at a difference (the store's cases
# below compare with the Linux one too).
((failures > failures_before)) || rm -f "$work/windows/dates.trace"

# Every vector path of the 32-bit build: the test-only build in bin/levels
# capped at each level below the processor's own, on the fixtures, the long
# runs and the dates, each trace as the Linux one.
levels=$work/levels
mkdir -p "$levels"
cp "$bin/levels/vantry_transfer.dll" "$bin/vantry_manage.dll" "$host" "$levels/"
shipped_host=$host
host=$levels/vantry_test_host.exe
for level in plain sse2 ssse3; do
  failures_before=$failures
  export VANTRY_CPU_LEVEL=$level
  said=$(cd "$work/windows" && wine "$host" "$(windows_path "$work/long_runs.xml")" level.trace 2>&1 >/dev/null) || true
  [[ $said == *"vector paths at $level"* ]] || fail "the build in bin/levels did not cap its paths at $level: $said"
  level_cases=0
  while IFS= read -r -d '' fixture; do
    level_cases=$((level_cases + 1))
    compare "$level: ${fixture#"$root"/}" "$fixture" "level$level_cases.trace" >/dev/null 2> >(grep -v "^vector paths at" >&2)
  done < <(find "$root/tests/data" "$root/examples" -type f -name '*.xml' -print0 2>/dev/null | sort -z)
  compare "$level: long runs" "$work/long_runs.xml" long_runs.trace >/dev/null 2> >(grep -v "^vector paths at" >&2)
  compare "$level: date-heavy history" "$work/dates.xml" dates.trace >/dev/null 2> >(grep -v "^vector paths at" >&2)
  unset VANTRY_CPU_LEVEL
  ((failures > failures_before)) ||
    echo "ok   vector paths capped at $level: $level_cases fixtures, the long runs and the dates as the Linux traces"
done
host=$shipped_host
rm -f "$work/windows/dates.trace"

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
raise_runs=0 failures_before=$failures raise_options=()
raise_case() {
  local mode=$1 k=$2 want_status=$3
  local expected=$raising/expected-$mode-$k status=0
  python3 "$root/windows/raise_expectation.py" "$work/linux/raise.clean" "$k" "$mode" >"$expected"
  rm -f "$raising/raise.trace"
  (cd "$raising" && VANTRY_RAISE_AT=$k VANTRY_RAISE_MODE=$mode \
    wine "$raising/vantry_test_host.exe" "${raise_options[@]}" "$(windows_path "$raise_old")" raise.trace \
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

# --- a process that already holds the shared GCC runtime --------------------
# A host with libgcc_s_dw2-1.dll loaded before the library (any mingw-built
# plug-in can bring it in): the runtime's start-up hands the library's unwind
# tables to that DLL, and the library must still catch its own exceptions.
# The raising store at every call position, then an allocation failure
# inside the library (its test-only build in bin/faulty, whose operator new
# fails at the N-th request, VANTRY_FAIL_ALLOCATION=N).
libgcc=$(i686-w64-mingw32-g++-win32 -print-file-name=libgcc_s_dw2-1.dll)
if [[ ! -f $libgcc ]]; then
  fail "no libgcc_s_dw2-1.dll from the mingw-w64 packages ($libgcc)"
else
  cp "$libgcc" "$raising/"
  raise_runs=0 failures_before=$failures raise_options=(--preload=libgcc_s_dw2-1.dll)
  for ((k = 1; k <= raise_calls; ++k)); do
    raise_case once "$k" 255
    if ((k < raise_calls)); then raise_case from "$k" 255; else raise_case from "$k" 0; fi
  done
  raise_options=()
  ((failures > failures_before)) || echo "ok   shared GCC runtime loaded first, store raising at each of $raise_calls calls: $raise_runs runs, -1 with the handler's calls, uninit last"

  faulty=$work/faulty
  mkdir -p "$faulty"
  cp "$bin/faulty/vantry_transfer.dll" "$bin/vantry_manage.dll" "$host" "$libgcc" "$faulty/"
  failures_before=$failures
  refused=0
  for ((n = 1; n <= 2000; ++n)); do
    rm -f "$faulty/raise.trace"
    status=0
    (cd "$faulty" && VANTRY_FAIL_ALLOCATION=$n wine "$faulty/vantry_test_host.exe" \
      --preload=libgcc_s_dw2-1.dll "$(windows_path "$raise_old")" raise.trace 2>"$faulty/stderr-$n") || status=$?
    if [[ $status == 0 ]]; then
      # Past the transfer's last request: it went through untouched.
      cmp -s "$work/linux/raise.clean" "$faulty/raise.trace" ||
        fail "allocation $n refused: result 0, but the trace differs from the clean one"
      break
    fi
    refused=$((refused + 1))
    if [[ $status != 255 ]]; then
      fail "allocation $n refused: host exit status $status, want 255 ($(head -c 200 "$faulty/stderr-$n"))"
    elif [[ $(wc -l <"$faulty/raise.trace") -gt 1 && $(tail -n 2 "$faulty/raise.trace" | head -n 1) != '{"op":"uninit"}' ]]; then
      fail "allocation $n refused: the store was opened but uninit was not its last call"
    fi
  done
  ((refused > 0)) || fail "the faulty build refused no allocation"
  ((failures > failures_before)) || echo "ok   shared GCC runtime loaded first, allocation N refused for each of the transfer's $refused requests: -1, host alive"
fi

# --- two callers, a store that calls back, a hostile store -------------------
# Two threads, each transferring its own history 20 times at once: every
# trace must be the one a call alone gives.
failures_before=$failures
threads_old=$root/examples/old_history.xml
for ((i = 1; i <= 20; ++i)); do
  (cd "$work/linux" && "$reference" trace "$raise_old" "one.trace.$i" >"one.trace.$i" &&
    "$reference" trace "$threads_old" "two.trace.$i" >"two.trace.$i")
done
rm -f "$work/windows"/one.trace.* "$work/windows"/two.trace.*
status=0
(cd "$work/windows" && wine "$host" --repeat=20 "$(windows_path "$raise_old")" one.trace \
  "$(windows_path "$threads_old")" two.trace) || status=$?
if [[ $status != 0 ]]; then
  fail "two threads: host exit status $status"
else
  for ((i = 1; i <= 20; ++i)); do
    for side in one two; do
      cmp -s "$work/linux/$side.trace.$i" "$work/windows/$side.trace.$i" ||
        fail "two threads: $side.trace.$i differs from the Linux trace"
    done
  done
fi
((failures > failures_before)) || echo "ok   two threads, 20 transfers each at once: all 40 traces as the Linux ones"

# The hostile store (windows/hostile_store.cc) in a folder of its own.
hostile=$work/hostile
mkdir -p "$hostile"
cp "$bin/hostile/vantry_manage.dll" "$bin/vantry_transfer.dll" "$host" "$hostile/"
# Runs the host in the hostile folder with the environment given before
# "--" and host options after the location; the trace must equal the Linux
# trace of the same file and location.
hostile_case() {
  local label=$1 old=$2 location=$3 want_status=$4
  shift 4
  local env_vars=()
  while (($#)) && [[ $1 != -- ]]; do env_vars+=("$1") && shift; done
  (($#)) && shift
  local status=0
  rm -f "$hostile/$location" "$hostile/callback.log"
  (cd "$hostile" && env "${env_vars[@]}" wine "$hostile/vantry_test_host.exe" "$@" \
    "$(windows_path "$old")" "$location" 2>"$hostile/$location.err") || status=$?
  if [[ $status != "$want_status" ]]; then
    fail "$label: host exit status $status, want $want_status ($(head -c 200 "$hostile/$location.err"))"
    return 1
  fi
  if [[ -f $work/linux/$location ]] && ! cmp -s "$work/linux/$location" "$hostile/$location"; then
    fail "$label: the trace differs from the Linux one ($hostile/$location)"
    return 1
  fi
}

# A store whose calls return with another rounding direction, precision or
# the direction flag set.
failures_before=$failures
for store_fpu in 0x0c7f 0x087f 0x047f 0x007f 0x037f; do
  hostile_case "store leaves x87 control word $store_fpu and the direction flag set" \
    "$work/dates.xml" dates.trace 0 VANTRY_STORE_FPU=$store_fpu VANTRY_STORE_STD=1 -- || true
done
if ((failures > failures_before)); then
  echo "the traces are kept: $work/linux/dates.trace, $hostile/dates.trace" >&2
else
  echo "ok   store leaving each rounding direction and precision and the direction flag set: date-heavy traces as the Linux one"
  rm -f "$work/linux/dates.trace" "$hostile/dates.trace"
fi

# A store that calls vantryTransfer from inside its first, a middle and its
# last call: the inner call is refused (-1, no store call) and the outer
# transfer's trace is the clean one.
failures_before=$failures
(cd "$work/linux" && "$reference" trace "$raise_old" callback.trace >callback.trace)
for k in 1 $(((raise_calls + 1) / 2)) "$raise_calls"; do
  if hostile_case "store calling back at call $k" "$raise_old" callback.trace 0 \
    VANTRY_CALLBACK_AT=$k "VANTRY_CALLBACK_OLD=$(windows_path "$raise_old")" --; then
    want="{\"at\":$k,\"op\":\"$(sed -n "${k}p" "$work/linux/callback.trace" | sed 's/^{"op":"\([a-z_]*\)".*/\1/')\",\"result\":-1,\"store_calls\":0}"
    [[ $(cat "$hostile/callback.log" 2>/dev/null) == "$want" ]] ||
      fail "store calling back at call $k: the inner call gave $(cat "$hostile/callback.log" 2>/dev/null), want $want"
  fi
done
((failures > failures_before)) || echo "ok   store calling back at calls 1, $(((raise_calls + 1) / 2)) and $raise_calls: inner -1 without a store call, outer trace clean"

# A store that overflows the stack: the host's own handler reports it.
failures_before=$failures
for k in 1 $(((raise_calls + 1) / 2)); do
  hostile_case "store overflowing the stack at call $k" "$raise_old" overflow.trace 8 VANTRY_OVERFLOW_AT=$k -- || continue
  grep -q '0xc00000fd' "$hostile/overflow.trace.err" ||
    fail "store overflowing the stack at call $k: the host did not name the stack overflow"
done
((failures > failures_before)) || echo "ok   store overflowing the stack: reported by the host (status 8, 0xc00000fd)"

# Null arguments: -1, and not a single store call.
for which in old location; do
  rm -f "$work/windows/null-$which.trace"
  status=0
  (cd "$work/windows" && wine "$host" --null=$which "$(windows_path "$raise_old")" "null-$which.trace") || status=$?
  if [[ $status != 255 || $(cat "$work/windows/null-$which.trace") != '{"result":-1}' ]]; then
    fail "null $which: host exit status $status, trace $(head -c 100 "$work/windows/null-$which.trace")"
  else
    echo "ok   null $which: -1, no store call"
  fi
done

if ((failures)); then
  echo "Windows leg: $failures failure(s)" >&2
  exit 1
fi
echo "Windows leg: all checks passed"
