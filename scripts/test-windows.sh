#!/usr/bin/env bash
# The Windows program, tested under Wine against the native stand-in meters:
#   1. the installer runs silently in a private Wine prefix; the installed program
#      prints its version;
#   2. read-outs of the three families over TCP, and one over a COM port mapped to the
#      stand-in meters' paced pseudo-terminal, leave the files the meters' expected
#      files hold, byte for byte;
#   3. dat2csv gives what the native dat2csv gives; the main window and the data window
#      come up under Xvfb (their pictures go to build-windows/screens/);
#   4. the unit tests built for Windows pass.
# Needs the Qt that scripts/setup-windows.sh cross-builds; without it, says loudly that
# the Windows part was skipped and how to enable it, and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
qt=${ORVEK_QT_WIN:-$HOME/.cache/orvekdata/qt-6.4.2-mingw64}
build=${ORVEK_WIN_BUILD:-$repo/build-windows}
native=${ORVEK_NATIVE_BUILD:-$repo/build}

if [[ ! -f $qt/.orvek-complete ]]; then
  echo "################################################################################"
  echo "# WINDOWS PART SKIPPED: no cross-built Qt in $qt."
  echo "# Run 'bash scripts/setup-windows.sh' once (about an hour) to build it; this"
  echo "# script then packages the Windows program and tests it under Wine."
  echo "################################################################################"
  exit 0
fi

# The same regional settings for the expected files and for Wine's Windows (English).
export LC_ALL=C.UTF-8
start=$SECONDS
bash scripts/setup-windows.sh
bash scripts/setup.sh
# What the windows are looked for and photographed with.
missing=()
for p in x11-utils x11-apps netpbm; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The native stand-in meters and program, for the expected files and the comparison.
cmake -S . -B "$native" -G Ninja -DORVEK_WERROR=ON >/dev/null
cmake --build "$native" --target orvek-metersim orvekdata >/dev/null
setup=$(bash scripts/package-windows.sh --tests | tail -n 1)
echo "Windows build and package: $((SECONDS - start)) s"

tests_start=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-wine.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine || command -v wine64)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

"$wine" wineboot -i >/dev/null 2>&1
win() { winepath -w "$1" 2>/dev/null; }

# 1. The installer, silently; the installed program's version as the native one's.
"$wine" "$setup" /S
installed="$WINEPREFIX/drive_c/Program Files/OrvekData"
program=$installed/orvekdata.exe
version=$("$wine" "$program" --version | tr -d '\r')
if [[ $version == "$("$native/bin/orvekdata" --version)" ]]; then
  pass "installed, $version"
else
  fail "installed program's version: '$version'"
fi
for f in orvekdataw.exe uninstall.exe qt.conf translations/qtbase_ru.qm plugins/platforms/qwindows.dll; do
  [[ -f $installed/$f ]] || fail "not installed: $f"
done

# 2. Read-outs. The demo meters (one of each family) with their clocks fixed, so that
# the expected files and the read-out agree whatever the moment.
meters=$work/meters.json
"$native/bin/orvek-metersim" --print-demo | python3 -c '
import json, sys
demo = json.load(sys.stdin)
for meter in demo["meters"]:
    meter["clock"] = "2026-12-10T12:00:00"
json.dump(demo, sys.stdout, ensure_ascii=False)' >"$meters"
mapfile -t families < <(python3 -c '
import json, sys
for m in json.load(open(sys.argv[1]))["meters"]:
    print(m["family"], m["address"])' "$meters")

start_meters() { # ARGS...: starts the stand-in meters, waits for their "tcp"/"pty" line
  local out=$work/sim-$RANDOM.out
  "$native/bin/orvek-metersim" --meters "$meters" "$@" >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^ready$' "$out" 2>/dev/null && break
    sleep 0.1
  done
  sed -n 's/^tcp 127.0.0.1:\([0-9]*\)$/\1/p' "$out"
}
port=$(start_meters --tcp 127.0.0.1:0)
[[ -n $port ]] || fail "the stand-in meters did not start"

# Compares the CSV files of a read-out's home with the expected ones of its meter.
compare_files() { # HOME SERIAL
  local home=$1 serial=$2 day expected csv count=0
  day=$(ls "$home/Data")
  expected=$work/expected-$day
  [[ -d $expected ]] || "$native/bin/orvek-metersim" --meters "$meters" --expect "$expected" \
    --from 2026-12-01 --today "$day"
  while IFS= read -r -d '' csv; do
    local rel=${csv#"$expected"/}
    count=$((count + 1))
    cmp -s "$csv" "$home/$rel" || {
      echo "differs: $rel"
      diff <(iconv -f WINDOWS-1251 -t UTF-8 "$csv") <(iconv -f WINDOWS-1251 -t UTF-8 "$home/$rel") |
        head -n 6 || true
      return 1
    }
  done < <(find "$expected/Data" -path "*/$serial/*.csv" -print0)
  ((count > 0)) && [[ $(find "$home/Data" -name '*.csv' | wc -l) -eq $count ]]
}

read_meter() { # NAME FAMILY ADDRESS LINE-ARGS...
  local name=$1 family=$2 address=$3
  shift 3
  local home=$work/home-$name serial
  mkdir -p "$home"
  if ! "$wine" "$program" read --home "$(win "$home")" --family "$family" --addresses "$address" \
    --from 2026-12-01 --archives hour,day,month,integral,emergency --logs event,protected \
    "$@" >"$work/$name.log" 2>&1; then
    fail "read-out $name: exit code $?"
    tail -n 5 "$work/$name.log"
    return
  fi
  serial=$(python3 -c '
import json, sys
for m in json.load(open(sys.argv[1]))["meters"]:
    if m["address"] == int(sys.argv[2]): print(m["serial"])' "$meters" "$address")
  if compare_files "$home" "$serial"; then
    pass "read-out $name: files as the meter's expected ones"
  else
    fail "read-out $name: files differ from the meter's expected ones"
    grep -a -v -E '^[0-9:. ]+$' "$work/$name.log" | tail -n 8
  fi
}

for entry in "${families[@]}"; do
  read -r family address <<<"$entry"
  read_meter "tcp-family-$family" "$family" "$address" --tcp "127.0.0.1:$port"
done

# A COM port of Wine's mapped to the stand-in meters' terminal, paced as a real line.
start_meters --pty "$work/ttyMeter" --baud 19200 >/dev/null
ln -sf "$work/ttyMeter" "$WINEPREFIX/dosdevices/com7"
read -r family address <<<"${families[0]}"
read_meter "com7" "$family" "$address" --port COM7 --speed 19200

# 3. dat2csv: the Windows program's text of a copy as the native program's.
dat=$(find "$work/home-tcp-family-0/Data" -name '*H0.dat' | head -n 1)
if [[ -n $dat ]]; then
  mkdir -p "$work/native-dat"
  cp "$dat" "$work/native-dat/"
  "$native/bin/orvekdata" dat2csv "$work/native-dat/$(basename "$dat")"
  "$wine" "$program" dat2csv "$(win "$dat")"
  if cmp -s "${dat%.dat}_1.csv" "$work/native-dat/$(basename "${dat%.dat}")_1.csv"; then
    pass "dat2csv as the native one"
  else
    fail "dat2csv differs from the native one"
  fi
else
  fail "no hourly .dat copy to convert"
fi

# The windows under Xvfb: each must come up with its title, and is photographed.
screens=$build/screens
mkdir -p "$screens"
shoot() { # NAME TITLE-PART ARGS...
  local name=$1 title=$2
  shift 2
  # Each window in a Wine session of its own, started on this window's display.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # shellcheck disable=SC2016 # the inner script's own arguments
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$1" "$2" "${@:5}" >"$3.log" 2>&1 &
    # A first window of a fresh prefix on a busy machine takes its time.
    for _ in $(seq 240); do
      xwininfo -root -tree | grep -q -- "$4" && break
      sleep 0.5
    done
    sleep 2
    # Photographed and listed either way: a box in front of the window says why.
    # A window mapped or unmapped meanwhile fails the capture now and then (BadMatch).
    for _ in 1 2 3 4 5; do
      xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$3" 2>/dev/null &&
        [[ -s $3 ]] && break
      sleep 1
    done
    xwininfo -root -tree | grep -a -E "^ +0x[0-9a-f]+ \"" >"$3.windows"
    [[ -s $3 ]] || echo "no picture could be taken" >>"$3.log"
    grep -q -- "$4" "$3.windows" && [[ -s $3 ]]
  ' _ "$wine" "$installed/orvekdataw.exe" "$screens/$name.png" "$title" "$@"
  local shot=$?
  # The window is left open; a Wine session whose display has gone would keep the next
  # window from coming up.
  wineserver -k 2>/dev/null || true
  return $shot
}
# The main window's title is Cyrillic but for the version number.
if shoot main-window "$("$native/bin/orvekdata" --version | sed 's/.* //')" \
  --home "$(win "$work/home-tcp-family-0")"; then
  pass "the main window came up ($screens/main-window.png)"
else
  fail "the main window did not come up"
  tail -n 5 "$screens/main-window.png.log"
  cat "$screens/main-window.png.windows"
fi
if [[ -n $dat ]] && shoot data-window "$(basename "$dat")" view "$(win "$dat")"; then
  pass "the data window came up ($screens/data-window.png)"
else
  fail "the data window did not come up"
  tail -n 5 "$screens/data-window.png.log"
  cat "$screens/data-window.png.windows" 2>/dev/null || true
fi

# 4. The unit tests, run by Wine with Qt's DLLs on the path. QtTest under Wine prints
# nothing to a pipe: the results go to a file.
WINEPATH=$(win "$qt/bin")
QT_PLUGIN_PATH=$(win "$qt/plugins")
# Wine does not pass QT_QPA_PLATFORM on; the tests that need a screen get Windows' own,
# which Wine serves without a display.
export WINEPATH QT_PLUGIN_PATH
# The toolkit's Russian texts where the tests' copy of the toolkit looks for them.
mkdir -p "$build/bin/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$build/bin/translations/"
printf '[Paths]\nPrefix=%s\nTranslations=%s\n' "$(win "$qt" | tr '\\' /)" \
  "$(win "$build/bin/translations" | tr '\\' /)" >"$build/bin/qt.conf"
for test in "$build"/bin/tst_*.exe; do
  name=$(basename "$test" .exe)
  result=$work/$name.txt
  code=0
  (cd "$work" && timeout 600 "$wine" "$test" -o "$(win "$result"),txt" >/dev/null 2>&1) || code=$?
  totals=$(grep -a '^Totals:' "$result" 2>/dev/null | tr -d '\r' || true)
  if ((code == 0)) && [[ $totals == *" 0 failed"* ]]; then
    pass "$name: $totals"
  else
    fail "$name (exit code $code): ${totals:-no result}"
    # Under Wine the location follows on a line of its own.
    grep -a -A 3 '^FAIL' "$result" 2>/dev/null | head -n 40 || true
  fi
done

echo "Windows tests: $((SECONDS - tests_start)) s"
if ((failures > 0)); then
  echo "Windows tests: $failures failed"
  exit 1
fi
echo "Windows tests: all passed"
