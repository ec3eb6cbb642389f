#!/usr/bin/env bash
# What the history costs a read-out, and what --new saves: one meter of 200 hourly, 40
# daily and 12 monthly records and 40 events read over a stand-in gateway with the
# default pauses, with the history ([Store] Driver=NONE leaves it out) and without:
# the wall-time ratio (goal: at most 2 % more); then, the meter's clock moved on by
# nothing and by two hours and one day, the transactions of `read --new` against those of
# the full read-out (goal: up to date, the identity reads plus one positioning and one
# read per archive and log). Usage: bench/bench_history.sh BUILD_DIR. About 2 minutes.
set -euo pipefail
build=${1:?build folder}
program=$build/bin/orvekdata
sim=$build/bin/orvek-metersim
work=$(mktemp -d)
simpid=
cleanup() {
  if [[ -n $simpid ]]; then kill "$simpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/meters.json" <<'JSON'
{"meters": [{"family": 0, "address": 1, "model": 307, "serial": "30799001",
  "clock": "2026-12-08T10:15:00", "clockRuns": false, "key": 77,
  "layout": [16, 17, 48, 49, 64, 80, 176, 192, 209],
  "depth": {"hourly": 200, "daily": 40, "monthly": 12, "integral": 12, "emergency": 4,
            "events": 40, "protected": 6}}]}
JSON

# Starts the stand-in gateway (extra arguments: --advance, --trace); sets port.
start_sim() {
  if [[ -n $simpid ]]; then kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
  "$sim" --meters "$work/meters.json" --tcp 127.0.0.1:0 "$@" >"$work/sim.out" &
  simpid=$!
  while ! grep -q '^ready' "$work/sim.out" 2>/dev/null; do sleep 0.05; done
  port=$(sed -n 's/^tcp [0-9.]*:\([0-9]*\)$/\1/p' "$work/sim.out")
}

read_meter() { # home, more options...
  local home=$1
  shift
  "$program" read --home "$home" --tcp "127.0.0.1:$port" --family 0 --addresses 1 \
    --from 2026-05-01 --archives hour,day,month --logs event "$@" >/dev/null
}

seconds() { date +%s.%N; }
requests() { grep -c '"dir":"in"' "$1"; }

mkdir -p "$work/plain" "$work/stored"
printf '[Store]\r\nDriver=NONE\r\n' >"$work/plain/OrvekData.ini"
start_sim
t0=$(seconds); read_meter "$work/plain"; t1=$(seconds)
read_meter "$work/stored"; t2=$(seconds)
plain=$(awk -v a="$t1" -v b="$t0" 'BEGIN {print a - b}')
stored=$(awk -v a="$t2" -v b="$t1" 'BEGIN {print a - b}')
awk -v p="$plain" -v s="$stored" 'BEGIN {
  r = (s / p - 1) * 100
  printf "read-out of 252 records and 40 events, default pauses: %.1f s without the history, %.1f s with it: %+.1f %% (goal: at most +2 %%): %s\n", p, s, r, (r <= 2 ? "met" : "MISSED") }'

start_sim --trace "$work/full.trace"
read_meter "$work/full"
start_sim --trace "$work/none.trace"
read_meter "$work/stored" --new
start_sim --advance 26 --trace "$work/moved.trace"
read_meter "$work/stored" --new
# The identity reads: those before the first positioning (a write, function 16).
identity() { awk '/"dir":"in"/ { if ($0 ~ /"bytes":"01 10 /) exit; n++ } END { print n + 0 }' "$1"; }
echo "transactions: full read-out $(requests "$work/full.trace"), --new up to date" \
  "$(requests "$work/none.trace"), --new 26 hours later $(requests "$work/moved.trace")"
ident=$(identity "$work/none.trace")
rest=$(($(requests "$work/none.trace") - ident))
echo "  --new up to date: $ident identity reads + $rest for 4 sources (goal: 2 per archive" \
  "and log): $( ((rest <= 8)) && echo met || echo MISSED)"
