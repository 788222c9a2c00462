#!/usr/bin/env bash
# The memory the whole installer takes while its download page runs, side by
# side in one run with WebKitGTK's own MiniBrowser showing the same page: the
# proportional set size (PSS) summed over every process each program starts
# (the installer's first stage and the copy of the program it runs, WebKit's
# web and network processes, the sandbox's bwrap), read while
# Download.html's progress bar moves.
#
# The installer is the release installer as the `installer` target makes
# it: the stripped first stage (build/first-stage) carrying build/stub,
# stripped, with its own page set (the download's URL pointed at
# build/stubserver on loopback); its process tree is the first stage, the
# copy it runs, and WebKit's processes. BENCH_SHAPE=stub measures build/stub
# with the page set instead, started as the launcher of its own copy (the
# installer's shape before the first stage). The server sends a package of
# BENCH_PACKAGE_MIB (64) slowly enough (BENCH_RATE bytes a second, 1000000)
# that the download is still running when it is measured. MiniBrowser shows
# the same page set, unpacked, as a file:// URL; it has no window.external,
# so its copy gets bench/memory_external.js in place of js/external.js: the
# same page then runs the same script, fills in the same texts and moves the
# same bar at the same rate (without it the page's script stops at its first
# call and the bar never shows).
#
# build/bench/memory_probe runs both on an Xvfb of its own with openbox, as
# root in a network namespace of its own (loopback only), each run with a
# fresh TMPDIR, HOME and XDG folders and ended with everything it started;
# the two programs take turns. A run's figure is the median of BENCH_SAMPLES
# (7) samples 400 ms apart, taken once the screen shows the bar's value.
#
# Settings: BENCH_SHAPE (release or stub, above), BENCH_RUNS (runs of each
# program, 5), BENCH_BUILD (build folder, build), BENCH_JOBS (build jobs,
# 4), BENCH_SAMPLES, BENCH_PACKAGE_MIB, BENCH_RATE; BENCH_STUB_ENV="NAME=VALUE ..." starts the installer with
# those variables (to try a setting of WebKit's before making it the
# installer's own). The last line is
#   pss_vs_minibrowser=R stub_pss_mib=X minibrowser_pss_mib=Y
# (medians of the runs; R is the stub's over MiniBrowser's), after each
# program's processes with their medians and the line before it,
#   pages_vs_minibrowser=R stub_pages_mib=X minibrowser_pages_mib=Y,
# the distinct physical pages each run's processes map, a shared one
# counted once and whole. PSS divides a library's pages among every process
# on the machine that maps them, so the PSS figures fall (by up to 40 MiB)
# while other WebKit programs run beside the benchmark; the pages figure
# moves by a few MiB at most, and is the one to compare settings by.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
shape=${BENCH_SHAPE:-release}
samples=${BENCH_SAMPLES:-7}
build=${BENCH_BUILD:-build}
package_mib=${BENCH_PACKAGE_MIB:-64}
rate=${BENCH_RATE:-1000000}
port=8080
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
# The middle row of images/progress_value.png: only the bar's value shows it.
bar_colour=3BB8E1

if [ "$(id -u)" -ne 0 ]; then
  echo "bench: run as root: the programs get a network namespace of their own" >&2
  exit 1
fi
scripts/deps
for tool in "$minibrowser" Xvfb openbox cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (scripts/deps installs it)" >&2
    exit 1
  fi
done

echo "== building stub, stubtool, stubserver and the probe (${build}/)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target stub first-stage stubtool stubserver memory_probe >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/stubbench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
# The page set as the stub carries it.
"$build/stubtool" unzip "$build/stub" "$scratch/pages" >"$scratch/unzip.log" 2>&1 || {
  cat "$scratch/unzip.log" >&2
  exit 1
}
for needed in Download.html js/external.js js/installparams.js; do
  if [ ! -f "$scratch/pages/$needed" ]; then
    echo "bench: the page set has no $needed; bench/memory.sh must learn its new shape" >&2
    exit 1
  fi
done

# The installer: its page set with the package on the server.
cp -r "$scratch/pages" "$scratch/stub-pages"
sed -i -E "s#(\"DOWNLOAD_URL\": )\"[^\"]*\"#\\1\"http://127.0.0.1:$port/package.zip\"#" \
  "$scratch/stub-pages/js/installparams.js"
if ! grep -q "127.0.0.1:$port/package.zip" "$scratch/stub-pages/js/installparams.js"; then
  echo "bench: js/installparams.js has no DOWNLOAD_URL to point at the server" >&2
  exit 1
fi
pack() {
  "$build/stubtool" pack "$@" >>"$scratch/pack.log" 2>&1 || {
    cat "$scratch/pack.log" >&2
    exit 1
  }
}
case $shape in
  release)
    # As src/stub/release_installer.cmake makes it.
    mkdir "$scratch/carried"
    objcopy --strip-all "$build/stub" "$scratch/program.stripped"
    pack "$scratch/program.stripped" "$scratch/stub-pages" "$scratch/carried/program"
    objcopy --strip-all "$build/first-stage" "$scratch/first-stage.stripped"
    pack "$scratch/first-stage.stripped" "$scratch/carried" "$scratch/stub"
    echo "== the release installer: the first stage carrying build/stub with the page set"
    ;;
  stub)
    pack --keep-symbols "$build/stub" "$scratch/stub-pages" "$scratch/stub"
    echo "== build/stub with the page set, its own launcher"
    ;;
  *)
    echo "bench: BENCH_SHAPE is release or stub, not '$shape'" >&2
    exit 1
    ;;
esac
mkdir "$scratch/served"
truncate -s "${package_mib}M" "$scratch/served/package.zip"
"$build/stubtool" meta "$scratch/served/package.zip" >/dev/null

# MiniBrowser: the same pages with the stand-in for window.external.
cp -r "$scratch/pages" "$scratch/browser-pages"
sed -e "s/@TOTAL_BYTES@/$((package_mib << 20))/" -e "s/@BYTES_PER_SECOND@/$rate/" bench/memory_external.js \
  >"$scratch/browser-pages/js/external.js"
page="file://$scratch/browser-pages/Download.html"

stub_command=("$scratch/stub")
if [ -n "${BENCH_STUB_ENV:-}" ]; then
  read -r -a stub_settings <<<"$BENCH_STUB_ENV"
  stub_command=(/usr/bin/env "${stub_settings[@]}" "$scratch/stub")
  echo "== the installer starts with: $BENCH_STUB_ENV"
fi

echo "== $runs runs each, in turn: the installer downloading, and MiniBrowser $page"
"$build/bench/memory_probe" "$runs" "$samples" "$bar_colour" \
  --server "$PWD/$build/stubserver" --root "$scratch/served" --port "$port" --fault "/package.zip,rate=$rate" \
  -- stub "${stub_command[@]}" -- minibrowser "$minibrowser" "$page" | tee "$scratch/runs.txt"

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
totals_of() { grep -E "^run=[0-9]+ program=$1 pss_kib=" "$scratch/runs.txt" | sed -E 's/.*pss_kib=([0-9]+).*/\1/'; }
pages_of() { grep -E "^run=[0-9]+ program=$1 pss_kib=" "$scratch/runs.txt" | sed -E 's/.*pages_kib=([0-9]+).*/\1/'; }
mib() { awk '{ printf "%.1f\n", $1 / 1024 }'; }
stub_mib=$(totals_of stub | median | mib)
minibrowser_mib=$(totals_of minibrowser | median | mib)
stub_pages_mib=$(pages_of stub | median | mib)
minibrowser_pages_mib=$(pages_of minibrowser | median | mib)

echo
echo "== results (median of $runs runs each, load: $(cut -d' ' -f1-3 /proc/loadavg))"
for program in stub minibrowser; do
  echo "$program, by process (depth 0 is the program started, 1 what it started; median MiB over the runs):"
  # Each run's PSS of one kind of process, summed over its processes of
  # that kind; then the median over the runs.
  grep -E "^run=[0-9]+ program=$program process=" "$scratch/runs.txt" |
    sed -E 's/^run=([0-9]+) .*process=(.*) depth=([0-9]+) pss_kib=([0-9]+)$/\1 \2@\3 \4/' |
    awk '{ sum[$2 " " $1] += $3; kinds[$2] = 1 } END { for (k in sum) print k, sum[k] }' |
    sort | awk '{ print $1, $3 }' >"$scratch/$program.kinds"
  cut -d' ' -f1 "$scratch/$program.kinds" | sort -u | while read -r kind; do
    printf '  %-28s %8s MiB\n' "$kind" "$(awk -v k="$kind" '$1 == k { print $2 }' "$scratch/$program.kinds" | median | mib)"
  done
  printf '  %-28s %8s MiB  (range %s KiB)\n' "whole" "$(totals_of $program | median | mib)" \
    "$(totals_of $program | sort -g | sed -n '1p;$p' | paste -sd- -)"
done
echo "the distinct pages each maps, shared ones counted whole (median MiB; other programs on the machine hardly move it):"
awk -v s="$stub_pages_mib" -v m="$minibrowser_pages_mib" \
  'BEGIN { printf "pages_vs_minibrowser=%.2f stub_pages_mib=%s minibrowser_pages_mib=%s\n", s / m, s, m }'
awk -v s="$stub_mib" -v m="$minibrowser_mib" \
  'BEGIN { printf "pss_vs_minibrowser=%.2f stub_pss_mib=%s minibrowser_pss_mib=%s\n", s / m, s, m }'
