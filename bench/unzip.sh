#!/usr/bin/env bash
# UnzipToFolder (through `stubtool unzip`) side by side with bsdtar -xf and
# unzip -q on one package of about 130 MB: 100 incompressible 1 MiB files and
# 100 text files of about 2.4 MB each (about 334 MB unpacked), each run into
# an empty folder. Also the peak memory of ours on that package and on one a
# tenth of its size, to show that it does not grow with the package, and how
# ours and bsdtar scale from 1 to 16 cores (taskset; ours takes one thread
# per core it may run on, bsdtar keeps to one).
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
