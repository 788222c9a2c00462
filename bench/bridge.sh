#!/usr/bin/env bash
# Round trip of a window.external call that returns a string, beside the same
# round trip through WebKit's own script message handler with a reply in the
# same page, and the time from RunHostWindow to the first completed document,
# in a real web view on an X server of its own. Each run is made twice: with
# the bridge's spin (what the program does) and with the sleeping path (the
# fallback's figure, call_sleeping_ms). STUB_BENCH_CPUS=LIST runs everything
# under taskset -c LIST. Last line:
#   call_median_ms=X first_document_ms=Y webkit_reply_median_ms=Z call_vs_webkit_reply=R call_sleeping_ms=S
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target bridge_bench >/dev/null

# The host writes the web-process module into the page's folder: a scratch one.
pages=$(mktemp -d)
trap 'rm -rf "$pages"' EXIT
cp bench/bridge_page.html "$pages/bench.html"

pin=()
if [ -n "${STUB_BENCH_CPUS:-}" ]; then pin=(taskset -c "$STUB_BENCH_CPUS"); fi
bench() { "${pin[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/bridge_bench "$pages/bench.html" "$@"; }

runs=${STUB_BENCH_RUNS:-5}
results=()
sleeping=()
for run in $(seq "$runs"); do
  line=$(bench)
  echo "run $run: $line"
  results+=("$line")
  line=$(bench 0)
  echo "run $run, sleeping: $line"
  sleeping+=("$line")
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -E "s/.*$1=([0-9.]+).*/\\1/" | median; }
call=$(printf '%s\n' "${results[@]}" | field call_median_ms)
first=$(printf '%s\n' "${results[@]}" | field first_document_ms)
reply=$(printf '%s\n' "${results[@]}" | field webkit_reply_median_ms)
slept=$(printf '%s\n' "${sleeping[@]}" | field call_median_ms)
ratio=$(awk -v a="$call" -v b="$reply" 'BEGIN { printf "%.3f", a / b }')
echo "median of $runs runs${STUB_BENCH_CPUS:+ on CPUs $STUB_BENCH_CPUS}, load: $(cut -d' ' -f1-3 /proc/loadavg):"
echo "call_median_ms=$call first_document_ms=$first webkit_reply_median_ms=$reply call_vs_webkit_reply=$ratio call_sleeping_ms=$slept"
