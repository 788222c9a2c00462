#!/usr/bin/env bash
# The time from starting the release installer (build/installer: the first
# stage, which checks the libraries, unpacks the program and starts it) to
# the first paint of its panel (Download.html, after Load.html has prepared
# the window), side by side in one run with build/stub started the same way
# (the program without its first stage) and WebKitGTK's own MiniBrowser
# showing the same panel (the page set the stub carries, unpacked into a
# folder, Download.html as a file:// URL).
#
# build/bench/startup_probe runs both on an Xvfb of its own (a display number
# no one holds, never $DISPLAY) with openbox, each run with a fresh TMPDIR,
# HOME and XDG folders, in a process group of its own that is killed with
# whatever else the run started before the next run; the two programs take
# turns. It watches the whole screen through the X DAMAGE extension and
# takes as the first paint the first moment the screen holds a patch of
# #E4E9F0, the panel's lower strip in images/Background.png: neither
# program's empty window has it. (The page's own background, #30659B, is the
# colour key: the stub's window never shows it, since the window stays
# concealed until its first shaped paint.)
# A run whose page is never seen while the program keeps running is printed
# as missed and made again (three such in all, then the script fails).
#
# Settings: BENCH_RUNS (runs of each program, 10), BENCH_BUILD (build folder,
# build), BENCH_JOBS (build jobs, 4), STARTUP_PROBE_TRACE=1 (every change of
# the screen on standard error). The last line is
#   startup_vs_minibrowser=R p90_vs_minibrowser=R installer_ms=X installer_p90_ms=X stub_ms=X stub_p90_ms=X minibrowser_ms=Y
# (the _ms figures medians, the _p90_ms ones 90th percentiles, the nearest
# rank; startup_vs_minibrowser is the release installer's median over
# MiniBrowser's, p90_vs_minibrowser its p90 over MiniBrowser's median: a
# start that stalls now and then shows in the second).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-10}
build=${BENCH_BUILD:-build}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
page_colour=E4E9F0

scripts/deps
for tool in "$minibrowser" Xvfb openbox cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (scripts/deps installs it)" >&2
    exit 1
  fi
done
if ! grep -q 'src="images/Background.png"' pages/Download.html; then
  echo "bench: pages/Download.html no longer shows images/Background.png (#$page_colour); choose the probe's colour again" >&2
  exit 1
fi

echo "== building the release installer, stub, stubtool and the probe (${build}/)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target installer stub stubtool startup_probe >/dev/null
installer="$PWD/$build/installer"
stub="$PWD/$build/stub"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/stubbench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
# The page set as the stub unpacks it: the archive it carries.
"$build/stubtool" unzip "$stub" "$scratch/pages" >"$scratch/unzip.log" 2>&1 || {
  cat "$scratch/unzip.log" >&2
  exit 1
}
page="file://$scratch/pages/Download.html"

echo "== $runs runs each, in turn: build/installer, build/stub and MiniBrowser $page"
"$build/bench/startup_probe" "$runs" "$page_colour" -- installer "$installer" -- stub "$stub" \
  -- minibrowser "$minibrowser" "$page" |
  tee "$scratch/runs.txt"

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
times_of() { grep "program=$1 first_paint_ms=" "$scratch/runs.txt" | sed -E 's/.*first_paint_ms=([0-9.]+).*/\1/'; }
stub_ms=$(times_of stub | median)
# The nearest rank: the value that 90 % of the runs do not exceed.
p90() { sort -g | awk '{ v[NR] = $1 } END { k = int((NR * 9 + 9) / 10); printf "%.1f\n", v[k] }'; }
stub_p90_ms=$(times_of stub | p90)
installer_ms=$(times_of installer | median)
installer_p90_ms=$(times_of installer | p90)
minibrowser_ms=$(times_of minibrowser | median)
missed=$(grep -c ' missed$' "$scratch/runs.txt" || true)
range() { times_of "$1" | sort -g | sed -n '1p;$p' | paste -sd- -; }

echo
echo "== results (median of $runs runs each, load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-34s %8.1f ms  (range %s ms)\n' "build/installer to its panel painted" "$installer_ms" "$(range installer)" \
  "build/stub to its panel painted" "$stub_ms" "$(range stub)" \
  "MiniBrowser to the panel painted" "$minibrowser_ms" "$(range minibrowser)"
printf '%-34s %8.1f ms\n' "build/installer's p90" "$installer_p90_ms" "build/stub's p90" "$stub_p90_ms"
echo "runs made again because the page was never seen: $missed"
awk -v i="$installer_ms" -v ip="$installer_p90_ms" -v s="$stub_ms" -v p="$stub_p90_ms" -v m="$minibrowser_ms" \
  'BEGIN { printf "startup_vs_minibrowser=%.2f p90_vs_minibrowser=%.2f installer_ms=%s installer_p90_ms=%s stub_ms=%s stub_p90_ms=%s minibrowser_ms=%s\n", i / m, ip / m, i, ip, s, p, m }'
