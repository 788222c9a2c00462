#!/usr/bin/env bash
# The reporting service's ingest under load, side by side with its ceiling,
# in one run on loopback: wrk POSTs a whole report document (the installer's
# start report, as its BuildAnalyticsXml writes it) to
#   1. nginx answering a static 200 at the same path (what HTTP alone costs
#      on this machine),
#   2. build/report-service on SQLite (a fresh file, WAL, every report
#      committed before its answer),
#   3. build/report-service on PostgreSQL (a server of the run's own,
#      initialised in the scratch folder and run as the postgres account).
# Each prints one line
#   <name>: reports_per_s_vs_nginx=R p99_ms=X
# (nginx's own rate and p99 first), and the rows each database holds are
# checked against the requests wrk saw answered. Goal: R >= 0.3 on SQLite,
# p99 under 20 ms.
#
# Bounded: each load runs BENCH_SECONDS (5) and stops early after
# BENCH_REQUESTS (200000) answers, with BENCH_CONNECTIONS (32) connections
# from BENCH_THREADS (2) wrk threads; every server is stopped and the
# scratch folder removed whatever happens. Run it pinned, such as
# `taskset -c 0-3 bench/service.sh`: the servers and wrk share those CPUs.
# BENCH_BUILD names the build folder (build). Needs root for PostgreSQL's
# own account (runuser), as CI has it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build}
seconds=${BENCH_SECONDS:-5}
requests=${BENCH_REQUESTS:-200000}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

for tool in nginx wrk cmake runuser; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is missing (scripts/deps installs it)" >&2
    exit 1
  fi
done
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
  echo "bench: PostgreSQL's server programs are missing (scripts/deps installs postgresql)" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "bench: run as root: PostgreSQL runs as its own account" >&2
  exit 1
fi

echo "== building report-service (${build}/)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target report-service >/dev/null
service="$PWD/$build/report-service"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench-service.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -f "$scratch/pg/data/postmaster.pid" ]; then
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$scratch/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "bench: nothing listens on port $1" >&2
  return 1
}

# The start report of a run, one line without a final line break.
printf '%s' '<VQDLMAnalytics><requestToken>0f8fad5b-d9cb-469f-a165-70867728950e</requestToken><country>84</country><mainApp><productId>OXR</productId><productVersion></productVersion><channelId>web</channelId><installLanguage>English</installLanguage><status>started</status><serialKey></serialKey></mainApp><error><wrapperError>0</wrapperError><msiError>0</msiError></error><userEnvironment><OS>Debian GNU/Linux 12 (bookworm)</OS><language>English</language><architecture>x64</architecture><defaultBrowser>Firefox</defaultBrowser></userEnvironment><VQDLMVersion>1.0.55.1</VQDLMVersion><machineId>P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56</machineId></VQDLMAnalytics>' >"$scratch/report.xml"

# wrk's script: the document as the installer posts it, and a stop once
# the run's share of the requests is answered.
cat >"$scratch/post.lua" <<LUA
local file = io.open("$scratch/report.xml", "rb")
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/xml"
local limit = math.floor($requests / $threads)
local answered = 0
function response(status, headers, body)
  answered = answered + 1
  if answered >= limit then wrk.thread:stop() end
end
LUA

# "<requests/s> <p99 ms> <non-2xx answers>" of one load against a port.
load() {
  local out
  out=$(timeout $((seconds + 30)) wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency \
        -s "$scratch/post.lua" "http://127.0.0.1:$1/v1/logAnalytics")
  echo "$out" >"$scratch/wrk-$1.txt"
  local rate p99 bad
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; printf "%.2f", v}' <<<"$out")
  bad=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  total=$(awk '/requests in/ {print $1}' <<<"$out")
  echo "$rate $p99 ${bad:-0} $total"
}

echo "== nginx answering 200"
nginx_port=$(free_port)
mkdir -p "$scratch/nginx"
cat >"$scratch/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $scratch/nginx/body;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /v1/logAnalytics { return 200 "stored\n"; }
  }
}
CONF
nginx -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log" &
pids+=($!)
wait_port "$nginx_port"
read -r nginx_rate nginx_p99 _ _ < <(load "$nginx_port")
echo "nginx: requests_per_s=$nginx_rate p99_ms=$nginx_p99"

# One run of the service on a database: its line, and its rows checked.
measure() {
  local name=$1 count_command=$2
  shift 2
  local port
  port=$(free_port)
  "$service" --listen "127.0.0.1:$port" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" &
  local pid=$!
  pids+=($pid)
  wait_port "$port"
  local rate p99 bad total
  read -r rate p99 bad total < <(load "$port")
  kill "$pid"
  wait "$pid" || true
  local rows
  rows=$(eval "$count_command")
  local ratio
  ratio=$(awk -v a="$rate" -v b="$nginx_rate" 'BEGIN {printf "%.2f", a / b}')
  echo "$name: reports_per_s_vs_nginx=$ratio p99_ms=$p99 (reports_per_s=$rate, rows=$rows, answered=$total, refused=$bad)"
  if [ "$bad" != 0 ]; then
    echo "bench: $name refused $bad reports:" >&2
    tail -n 5 "$scratch/$name.err" >&2
    return 1
  fi
  # wrk may stop with requests in flight that the service then stored: at
  # least every answered report is a row.
  if [ "$rows" -lt "$total" ]; then
    echo "bench: $name holds $rows rows for $total answered reports" >&2
    return 1
  fi
}

echo "== report-service on SQLite"
count_sqlite="python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT count(*) FROM reports\").fetchone()[0])' '$scratch/reports.db'"
measure sqlite "$count_sqlite" --db "$scratch/reports.db"

echo "== report-service on PostgreSQL"
mkdir -p "$scratch/pg"
chown postgres: "$scratch/pg"
chmod 755 "$scratch"
runuser -u postgres -- "$pg_bin/initdb" -D "$scratch/pg/data" --auth=trust -U postgres -E UTF8 >"$scratch/pg/initdb.log"
pg_port=$(free_port)
runuser -u postgres -- "$pg_bin/pg_ctl" -D "$scratch/pg/data" -l "$scratch/pg/server.log" -w \
  -o "-k $scratch/pg -c listen_addresses='' -p $pg_port" start >/dev/null
conninfo="host=$scratch/pg port=$pg_port user=postgres dbname=postgres"
count_pg="runuser -u postgres -- psql -h '$scratch/pg' -p $pg_port -d postgres -Atc 'SELECT count(*) FROM reports'"
measure postgresql "$count_pg" --postgres "$conninfo"
