#!/usr/bin/env bash
# Round trip of a window.external call that returns a string, and the time
# from RunHostWindow to the first completed document, in a real web view on
# an X server of its own. Last line: call_median_ms=X first_document_ms=Y
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target bridge_bench >/dev/null

# The host writes the web-process module into the page's folder: a scratch one.
pages=$(mktemp -d)
trap 'rm -rf "$pages"' EXIT
cp bench/bridge_page.html "$pages/bench.html"

runs=${STUB_BENCH_RUNS:-5}
results=()
for run in $(seq "$runs"); do
  line=$(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/bridge_bench "$pages/bench.html")
  echo "run $run: $line"
  results+=("$line")
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
call=$(printf '%s\n' "${results[@]}" | sed -E 's/.*call_median_ms=([0-9.]+).*/\1/' | median)
first=$(printf '%s\n' "${results[@]}" | sed -E 's/.*first_document_ms=([0-9.]+).*/\1/' | median)
echo "median of $runs runs:"
echo "call_median_ms=$call first_document_ms=$first"
