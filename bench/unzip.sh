#!/usr/bin/env bash
# UnzipToFolder (through `stubtool unzip`) side by side with bsdtar -xf and
# unzip -q on one package of about 130 MB: 100 incompressible 1 MiB files and
# 100 text files of about 2.4 MB each (about 334 MB unpacked), each run into
# an empty folder. Also the peak memory of ours on that package and on one a
# tenth of its size, to show that it does not grow with the package, and how
# ours and bsdtar scale from 1 to 16 cores (taskset; ours takes one thread
# per core it may run on, bsdtar keeps to one).
# With BENCH_SCALE_SIZES set (package sizes in GiB, e.g. "1 4 16"), also
# ours against bsdtar on packages of those sizes made of the same kinds of
# entries, BENCH_SCALE_RUNS (3) runs each; a size whose package and two
# copies of its content do not fit on the disk is skipped.
# The last line: unzip_vs_bsdtar=R unzip_vs_unzip=R peak_rss_mib=N
# unzip_threads=N (ratios of mean wall times, ours over the peer's; below 1 is
# faster; N the threads ours unpacked with in the side-by-side run).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
work=${BENCH_DIR:-build/bench/unzip}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j4 --target stubtool >/dev/null
stubtool=$PWD/build/stubtool

mkdir -p "$work"
work=$(realpath "$work")

# Makes package $1 from $2 random and $2 text files, once.
make_package() {
  local zip=$1 count=$2 input="$work/input-$2"
  [ -f "$zip" ] && return
  rm -rf "$input" && mkdir -p "$input/random" "$input/text"
  # Written in full, not truncated to size, so that no entry is sparse on disk.
  for i in $(seq -w 1 "$count"); do head -c 1048576 /dev/urandom >"$input/random/r$i.bin"; done
  python3 - "$input/text" "$count" <<'PY'
import random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
# Lines drawn from a pool of 300 sentences over 300 words: text that deflates
# to about a tenth, as logs and markup do.
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(300)]
sentences = [" ".join(rng.choice(words) for _ in range(rng.randint(6, 14))) + ".\n" for _ in range(300)]
for i in range(1, count + 1):
    lines, size = [], 0
    while size < 2_400_000:
        line = rng.choice(sentences)
        lines.append(line)
        size += len(line)
    with open(f"{folder}/t{i:03}.txt", "w") as f:
        f.write("".join(lines))
PY
  (cd "$input" && zip -q -r "$zip" random text)
  rm -rf "$input"
}

package="$work/package.zip"
small="$work/small.zip"
make_package "$package" 100
make_package "$small" 10
echo "package: $(du -m "$package" | cut -f1) MB, $(unzip -Z -t "$package" | sed 's/, [0-9.]*%$//')"

out="$work/out"
hyperfine --runs "$runs" --warmup 1 --export-json "$work/results.json" \
  --prepare "rm -rf '$out' && mkdir '$out' && sync" \
  -n ours "'$stubtool' unzip '$package' '$out'" \
  -n bsdtar "bsdtar -xf '$package' -C '$out'" \
  -n unzip "unzip -q '$package' -d '$out'"

# The thread count ours reports after its progress line.
threads=$("$stubtool" unzip "$package" "$out.threads" 2>&1 | sed -n 's/^threads: //p')
rm -rf "$out.threads"

echo "scaling (mean seconds; ratio ours/bsdtar):"
for cores in 1 2 4 8 16; do
  [ "$cores" -le "$(nproc --all)" ] || break
  pin="taskset -c 0-$((cores - 1))"
  hyperfine --runs "$runs" --warmup 1 --export-json "$work/scaling-$cores.json" \
    --prepare "rm -rf '$out' && mkdir '$out' && sync" \
    -n ours "$pin '$stubtool' unzip '$package' '$out'" \
    -n bsdtar "$pin bsdtar -xf '$package' -C '$out'" >/dev/null
  python3 - "$work/scaling-$cores.json" "$cores" <<'PY'
import json, sys
means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"  cores={sys.argv[2]:>2} ours={means['ours']:.3f} bsdtar={means['bsdtar']:.3f} "
      f"ratio={means['ours'] / means['bsdtar']:.2f}")
PY
done

# Package-size scaling: as many random/text pairs as keep the package within
# the size (the 130 MB package gives the bytes per pair), so a 4 GiB package
# still has 32-bit offsets. The packages are removed after use: the largest
# would otherwise hold tens of GB that other work on the disk may need.
if [ -n "${BENCH_SCALE_SIZES:-}" ]; then
  scale_runs=${BENCH_SCALE_RUNS:-3}
  pair_packed=$(( $(stat -c %s "$package") / 100 ))
  pair_unpacked=$(( 1048576 + 2400000 ))
  echo "package-size scaling ($scale_runs runs; mean seconds; ratio ours/bsdtar; load: $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  %-9s %-8s %-9s %-9s %-9s %-6s %s\n' size entries package ours bsdtar ratio peak_rss_mib
  for gib in $BENCH_SCALE_SIZES; do
    pairs=$(( gib * 1024 * 1024 * 1024 * 995 / 1000 / pair_packed ))
    # The content exists twice while the package is made (the input folder)
    # and again while it is unpacked; the package itself sits beside both.
    need=$(( pairs * (pair_packed + 2 * pair_unpacked) ))
    avail=$(df --output=avail -B1 "$work" | tail -1)
    if [ "$need" -gt "$avail" ]; then
      printf '  %-9s skipped: needs %d GiB free, %d GiB available\n' "${gib}GiB" \
        $(( need >> 30 )) $(( avail >> 30 ))
      continue
    fi
    scaled="$work/scale-$gib.zip"
    make_package "$scaled" "$pairs"
    size_mib=$(( $(stat -c %s "$scaled") >> 20 ))
    # One checked run first: it warms the cache, gives the peak memory, and a
    # package that ours rejects shows as such instead of as a time.
    rm -rf "$out" && mkdir "$out"
    if ! /usr/bin/time -f '%M' -o "$work/rss" "$stubtool" unzip "$scaled" "$out" 2>"$work/scale-err"; then
      printf '  %-9s %-8s %-9s failed: %s\n' "${gib}GiB" $(( 2 * pairs )) "${size_mib}MiB" \
        "$(grep -v '^threads' "$work/scale-err" | tr '\r\n' '  ' | sed 's/  */ /g')"
      rm -rf "$out" "$scaled"
      continue
    fi
    scale_rss=$(( $(head -1 "$work/rss") / 1024 ))
    # A fast time means nothing unless every byte arrived.
    expected=$(unzip -Z -t "$scaled" | sed -n 's/.* \([0-9]*\) bytes uncompressed.*/\1/p')
    written=$(find "$out" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%.0f", n }')
    if [ "$written" != "$expected" ]; then
      printf '  %-9s %-8s %-9s failed: %s of %s bytes unpacked\n' "${gib}GiB" $(( 2 * pairs )) \
        "${size_mib}MiB" "$written" "$expected"
      rm -rf "$out" "$scaled"
      continue
    fi
    hyperfine --runs "$scale_runs" --export-json "$work/scale-$gib.json" \
      --prepare "rm -rf '$out' && mkdir '$out' && sync" \
      -n ours "'$stubtool' unzip '$scaled' '$out'" \
      -n bsdtar "bsdtar -xf '$scaled' -C '$out'" >/dev/null
    python3 - "$work/scale-$gib.json" "${gib}GiB" $(( 2 * pairs )) "${size_mib}MiB" "$scale_rss" <<'PY'
import json, sys
means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
size, entries, package, rss = sys.argv[2:6]
print(f"  {size:<9} {entries:<8} {package:<9} {means['ours']:<9.2f} {means['bsdtar']:<9.2f} "
      f"{means['ours'] / means['bsdtar']:<6.2f} {rss}")
PY
    rm -rf "$out" "$scaled"
  done
fi

# Peak resident memory in MiB of unpacking $1.
peak_rss() {
  rm -rf "$out" && mkdir "$out"
  /usr/bin/time -f '%M' -o "$work/rss" "$stubtool" unzip "$1" "$out" 2>/dev/null
  echo $(( $(cat "$work/rss") / 1024 ))
}
rss_small=$(peak_rss "$small")
rss=$(peak_rss "$package")
rm -rf "$out"
echo "peak RSS: $rss MiB on the package, $rss_small MiB on one a tenth of its size"

python3 - "$work/results.json" "$rss" "$threads" <<'PY'
import json, sys
means = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"unzip_vs_bsdtar={means['ours'] / means['bsdtar']:.2f} "
      f"unzip_vs_unzip={means['ours'] / means['unzip']:.2f} peak_rss_mib={sys.argv[2]} "
      f"unzip_threads={sys.argv[3]}")
PY
