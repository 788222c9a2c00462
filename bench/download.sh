#!/usr/bin/env bash
# The download engine side by side with its peers, in one run, against nginx
# serving a package of random bytes on loopback:
#   1. `stubtool fetch` of the whole package into an empty folder, against
#      `curl -s -o` followed by `openssl dgst -sha1` (goal: at most 0.7 times:
#      blocks are hashed while they arrive) and against
#      `aria2c --check-integrity=true` with a Metalink file of 1 MiB SHA-1
#      pieces (goal: at most 0.6 times);
#   2. verification of an intact local file (no package request) against
#      `openssl dgst -sha1` of the file (goal: at most 0.35 times, hashing on
#      several cores), and the cores it kept busy: its CPU time over its
#      wall time;
#   3. the same package with one damaged block in its middle;
#   4. peak resident memory of `stubtool fetch` (goal: under 32 MiB);
#   5. the root side's own check before setup (as root: the installer's
#      root-setup role copies the package into a folder of its own and
#      checks the copy's SHA-256; the package is no ZIP, so it stops right
#      after), against `openssl dgst -sha256` of the file and against `cp`
#      of it followed by `openssl dgst -sha256` of the copy.
# The last line is
#   fetch_vs_curl_sha1=R fetch_vs_aria2=R verify_vs_openssl=R peak_rss_mib=N verify_cores=N
#   root_check_vs_sha256=R root_check_vs_cp_sha256=R
#
# For how the figures scale with cores, run the whole script under taskset
# (`taskset -c 0-3 bench/download.sh`): nginx and the peers get the same
# CPUs, and the engine hashes on as many lanes as it may use CPUs.
#
# Settings: BENCH_SIZE_MIB (package size, 1024), BENCH_RUNS (timed runs per
# command, 5), BENCH_BUILD (build folder, build), TMPDIR (where the scratch
# folder goes; it needs about three times the package size). nginx runs from
# a configuration of its own in the scratch folder and is stopped at the end;
# the scratch folder is removed whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${BENCH_SIZE_MIB:-1024}
runs=${BENCH_RUNS:-5}
build=${BENCH_BUILD:-build}
block=1048576
size=$((size_mib * block))

for tool in nginx curl openssl aria2c hyperfine /usr/bin/time cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (scripts/deps installs it)" >&2
    exit 1
  fi
done

echo "== building stubtool (${build}/)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target stubtool stub >/dev/null
stubtool="$PWD/$build/stubtool"
stub="$PWD/$build/stub"
usage=$("$stubtool" 2>&1 || true)
has_command() { grep -qE "^  $1 " <<<"$usage"; }
if ! has_command fetch; then
  echo "bench: this stubtool has no fetch command" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/stubbench.XXXXXX")
www="$scratch/www"
prefix="$scratch/nginx"
out="$scratch/out"
mkdir -p "$www" "$prefix" "$out/aria2"

stop_nginx() {
  if [ -s "$prefix/nginx.pid" ]; then
    local pid
    pid=$(cat "$prefix/nginx.pid")
    kill -QUIT "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$prefix/nginx.pid"
  fi
}
cleanup() {
  stop_nginx
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The engine's meta format: the total as 8 bytes little-endian, then the
# SHA-1 digest of each 1 MiB block. For a stubtool without its meta command.
write_meta() {
  local package=$1 total blocks k hex
  total=$(stat -c %s "$package")
  hex=$(printf '%016x' "$total")
  printf "$(sed -E 's/(..)(..)(..)(..)(..)(..)(..)(..)/\\x\8\\x\7\\x\6\\x\5\\x\4\\x\3\\x\2\\x\1/' <<<"$hex")" >"$package.meta"
  blocks=$(((total + block - 1) / block))
  for ((k = 0; k < blocks; k++)); do
    dd if="$package" bs="$block" skip="$k" count=1 status=none | openssl dgst -sha1 -binary >>"$package.meta"
  done
}

echo "== package: ${size_mib} MiB of random bytes with its .meta"
head -c "$size" /dev/urandom >"$www/pkg.bin"
if has_command meta; then
  "$stubtool" meta "$www/pkg.bin"
else
  write_meta "$www/pkg.bin"
fi
[ "$(stat -c %s "$www/pkg.bin.meta")" -eq $((8 + 20 * ((size + block - 1) / block))) ]

echo "== nginx on loopback"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  cat >"$prefix/nginx.conf" <<EOF
worker_processes 2;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
$user_line
events { worker_connections 64; }
http {
  log_format ranges '\$request_method \$uri "\$http_range" \$status \$body_bytes_sent';
  access_log $prefix/access.log ranges;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  default_type application/octet-stream;
  client_body_temp_path $prefix/client_body;
  proxy_temp_path $prefix/proxy;
  server {
    listen 127.0.0.1:$candidate;
    root $www;
  }
}
EOF
  if nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" 2>>"$prefix/start.log"; then
    port=$candidate
    break
  fi
done
if [ -z "$port" ]; then
  cat "$prefix/start.log" >&2
  echo "bench: nginx did not start" >&2
  exit 1
fi
url="http://127.0.0.1:$port/pkg.bin"
package_requests() { grep -c '^GET /pkg.bin "' "$prefix/access.log" || true; }

# Metalink 4 for aria2: the package's size, its URL and the 1 MiB pieces'
# SHA-1 digests, taken from the .meta file.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<metalink xmlns="urn:ietf:params:xml:ns:metalink">'
  echo '  <file name="pkg.bin">'
  echo "    <size>$size</size>"
  echo "    <pieces length=\"$block\" type=\"sha-1\">"
  tail -c +9 "$www/pkg.bin.meta" | od -An -v -tx1 | tr -d ' \n' | fold -w 40 | sed 's|.*|      <hash>&</hash>|'
  echo
  echo '    </pieces>'
  echo "    <url>$url</url>"
  echo '  </file>'
  echo '</metalink>'
} >"$scratch/pkg.meta4"

fetch() { "$stubtool" fetch "$url" "$1" >/dev/null 2>"$scratch/fetch.log"; }
aria2_command="aria2c --check-integrity=true --allow-overwrite=true --auto-file-renaming=false -q -d '$out/aria2' -M '$scratch/pkg.meta4'"

echo "== each peer once, checked against the package"
fetch "$out/fetch.bin" || {
  tail -20 "$scratch/fetch.log" >&2
  exit 1
}
cmp "$out/fetch.bin" "$www/pkg.bin"
curl -s -o "$out/curl.bin" "$url"
cmp "$out/curl.bin" "$www/pkg.bin"
eval "$aria2_command"
cmp "$out/aria2/pkg.bin" "$www/pkg.bin"
rm -f "$out/curl.bin" "$out/aria2/pkg.bin"

# The median of a command's runs: on a shared machine a run or two can be
# slowed by others' work, and the median keeps them out of the ratios.
median_of() { grep -o '"median": *[0-9.e+-]*' "$1" | sed -n "$2p" | sed 's/.*: *//'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== 1. whole package into an empty folder"
# Each run starts with no dirty pages left by the one before.
hyperfine --style basic --runs "$runs" --export-json "$scratch/whole.json" \
  --prepare "rm -f '$out/fetch.bin' && sync" -n "stubtool fetch" "'$stubtool' fetch '$url' '$out/fetch.bin'" \
  --prepare "rm -f '$out/curl.bin' && sync" -n "curl -s -o + openssl dgst -sha1" \
  "curl -s -o '$out/curl.bin' '$url' && openssl dgst -sha1 '$out/curl.bin'" \
  --prepare "rm -f '$out/aria2/pkg.bin' '$out/aria2/pkg.bin.aria2' && sync" -n "aria2c --check-integrity=true" \
  "$aria2_command" \
  --prepare "rm -f '$out/curl.bin' && sync" -n "curl -s -o (transfer alone)" "curl -s -o '$out/curl.bin' '$url'"
fetch_s=$(median_of "$scratch/whole.json" 1)
curl_sha1_s=$(median_of "$scratch/whole.json" 2)
aria2_s=$(median_of "$scratch/whole.json" 3)
curl_s=$(median_of "$scratch/whole.json" 4)
cmp "$out/fetch.bin" "$www/pkg.bin"
rm -f "$out/curl.bin" "$out/aria2/pkg.bin"

echo "== 2. verification of the intact file"
before=$(package_requests)
hyperfine --style basic --runs "$runs" --export-json "$scratch/verify.json" \
  -n "stubtool fetch (intact file)" "'$stubtool' fetch '$url' '$out/fetch.bin'" \
  -n "openssl dgst -sha1" "openssl dgst -sha1 '$out/fetch.bin'"
verify_s=$(median_of "$scratch/verify.json" 1)
openssl_s=$(median_of "$scratch/verify.json" 2)
# Mean CPU time (user + system) over mean wall time of the verification runs.
mean_of() { grep -o "\"$2\": *[0-9.e+-]*" "$1" | sed -n "$3p" | sed 's/.*: *//'; }
verify_cores=$(awk -v u="$(mean_of "$scratch/verify.json" user 1)" -v s="$(mean_of "$scratch/verify.json" system 1)" \
  -v m="$(mean_of "$scratch/verify.json" mean 1)" 'BEGIN { printf "%.1f", (u + s) / m }')
if [ "$(package_requests)" -ne "$before" ]; then
  echo "bench: verifying an intact file requested the package" >&2
  exit 1
fi

echo "== 3. one damaged block in the middle"
damage_at=$((size / 2 + 12345))
damaged_block=$((damage_at / block))
hyperfine --style basic --runs "$runs" --export-json "$scratch/repair.json" \
  --prepare "printf 'DAMAGED-BLOCK!!!' | dd of='$out/fetch.bin' bs=1 seek=$damage_at conv=notrunc status=none && sync" \
  -n "stubtool fetch (block $damaged_block damaged)" "'$stubtool' fetch '$url' '$out/fetch.bin'"
repair_s=$(median_of "$scratch/repair.json" 1)
cmp "$out/fetch.bin" "$www/pkg.bin"
ranges=$(grep '^GET /pkg.bin "bytes=' "$prefix/access.log" | tail -n "$runs" | awk '{print $3}' | sort -u | tr '\n' ' ')
echo "ranges asked for by the repairs: $ranges(block $damaged_block starts at $((damaged_block * block)))"

echo "== 4. peak memory"
rm -f "$out/fetch.bin"
/usr/bin/time -f %M -o "$scratch/rss_fetch" "$stubtool" fetch "$url" "$out/fetch.bin" >/dev/null 2>&1
printf 'DAMAGED-BLOCK!!!' | dd of="$out/fetch.bin" bs=1 seek="$damage_at" conv=notrunc status=none
/usr/bin/time -f %M -o "$scratch/rss_repair" "$stubtool" fetch "$url" "$out/fetch.bin" >/dev/null 2>&1
cmp "$out/fetch.bin" "$www/pkg.bin"
rss_fetch_kib=$(tail -1 "$scratch/rss_fetch")
rss_repair_kib=$(tail -1 "$scratch/rss_repair")
peak_kib=$((rss_fetch_kib > rss_repair_kib ? rss_fetch_kib : rss_repair_kib))
mib() { echo $((($1 + 1023) / 1024)); }
peak_rss_mib=$(mib "$peak_kib")

echo "== 5. the root side's check: copy and SHA-256"
root_check_s=""
if [ "$(id -u)" -eq 0 ]; then
  sha256=$(openssl dgst -sha256 -r "$www/pkg.bin" | cut -d' ' -f1)
  root_check="'$stub' --stub-root-setup --package='$www/pkg.bin' --sha256=$sha256 -- /S"
  # Once, to see that it checked the copy: the digest matched, the random
  # bytes then did not unpack.
  report=$(eval "$root_check" || true)
  if ! grep -q "the package's copy has the verified SHA-256 $sha256" <<<"$report"; then
    echo "$report" >&2
    echo "bench: the root side did not check its copy" >&2
    exit 1
  fi
  hyperfine --style basic --runs "$runs" --export-json "$scratch/root.json" -i \
    -n "root side: copy + SHA-256" "$root_check" \
    -n "openssl dgst -sha256" "openssl dgst -sha256 '$www/pkg.bin'" \
    --prepare "rm -f '$out/copy.bin'" -n "cp + openssl dgst -sha256" \
    "cp '$www/pkg.bin' '$out/copy.bin' && openssl dgst -sha256 '$out/copy.bin'"
  root_check_s=$(median_of "$scratch/root.json" 1)
  sha256_s=$(median_of "$scratch/root.json" 2)
  cp_sha256_s=$(median_of "$scratch/root.json" 3)
  rm -f "$out/copy.bin"
else
  echo "(not root: the root side's check is not timed)"
fi

echo
echo "== results (${size_mib} MiB, median of $runs runs)"
printf '%-44s %8.2f s\n' "stubtool fetch, empty folder" "$fetch_s" \
  "curl -s -o + openssl dgst -sha1" "$curl_sha1_s" \
  "aria2c --check-integrity=true (Metalink)" "$aria2_s" \
  "curl -s -o alone" "$curl_s" \
  "stubtool fetch, intact file" "$verify_s" \
  "openssl dgst -sha1" "$openssl_s" \
  "stubtool fetch, one damaged block" "$repair_s"
echo "split: fetch = $(awk -v f="$fetch_s" -v c="$curl_s" 'BEGIN{printf "%.2f", f - c}') s beyond curl's transfer" \
  "(hashing overlaps the transfer; a pass over the intact file alone takes $(awk -v v="$verify_s" 'BEGIN{printf "%.2f", v}') s);" \
  "curl+sha1 = $(awk -v c="$curl_s" 'BEGIN{printf "%.2f", c}') s transfer" \
  "+ $(awk -v t="$curl_sha1_s" -v c="$curl_s" 'BEGIN{printf "%.2f", t - c}') s hashing"
echo "peak RSS: $(mib "$rss_fetch_kib") MiB whole fetch, $(mib "$rss_repair_kib") MiB repair"
if [ -n "$root_check_s" ]; then
  printf '%-44s %8.2f s\n' "root side: copy + SHA-256" "$root_check_s" \
    "openssl dgst -sha256" "$sha256_s" \
    "cp + openssl dgst -sha256" "$cp_sha256_s"
fi
root_figures=""
[ -n "$root_check_s" ] &&
  root_figures=" root_check_vs_sha256=$(ratio "$root_check_s" "$sha256_s") root_check_vs_cp_sha256=$(ratio "$root_check_s" "$cp_sha256_s")"
echo "fetch_vs_curl_sha1=$(ratio "$fetch_s" "$curl_sha1_s") fetch_vs_aria2=$(ratio "$fetch_s" "$aria2_s")" \
  "verify_vs_openssl=$(ratio "$verify_s" "$openssl_s") peak_rss_mib=$peak_rss_mib verify_cores=$verify_cores$root_figures"
