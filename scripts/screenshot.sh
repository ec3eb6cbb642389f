#!/usr/bin/env bash
# Takes docs/main-window.png: the window at its start size under a virtual X display,
# after reading the stand-in ОРВЕК-307 through the demo's saved configuration; and
# docs/data-window.png: the data window on the hourly archive of that read-out, with a chart;
# docs/statement-preview.png and docs/statement-page.png: the hourly statement of those days.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DORVEK_SCREENSHOT=ON >/dev/null
cmake --build build --target orvekdata orvek-metersim orvek-screenshot >/dev/null
source scripts/demo-meters.sh
start_demo_meters
home=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; rm -rf "$sim_out" "$home"' EXIT
demo_configurations "${gateway##*:}" >"$home/OrvekData.ini"
# A Russian desktop, as the program's users have.
LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24" \
  build/bin/orvek-screenshot "$home" "Демо ОРВЕК-307, адрес 1" docs/main-window.png \
  docs/data-window.png docs/statement-preview.png
# The same statement as PDF, its first page as a picture.
serial=$(basename "$(ls -d "$home"/Data/*/ОРВЕК-307/* | head -1)")
LC_ALL=ru_RU.UTF-8 build/bin/orvekdata statement "$serial" --home "$home" --hourly \
  --from "$(date -d '2 days ago' +%Y-%m-%d)" --to "$(date +%Y-%m-%d)" --pdf "$home/statement.pdf"
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$home/statement.pdf" docs/statement-page
echo "docs/main-window.png docs/data-window.png docs/statement-preview.png docs/statement-page.png"
