#!/usr/bin/env bash
# Following a long log through the daemon against the engine's own CLI: a container writes
# 200,000 lines and exits; then, in the same run, `docker logs --follow --timestamps` and the
# daemon's follow_logs stream route (timestamps on, its default) each read the whole log to
# /dev/null. Prints the best of a few runs of each and the ratio daemon/CLI, and, from one extra
# run, how many lines arrived as data frames and how many the stream runner dropped.
#
# Target: ratio <= 1.0 (the daemon is no slower than the engine's own CLI). Build with the
# release preset first; the sanitizer build is far slower.
#
# Usage: bench/logs_follow_bench.sh [DAEMON_BINARY]
#   KESTRELYN_TEST_FIXTURES_ENV  the fixtures' env file (scripts/fixtures-start DIR writes DIR/env)
#   BENCH_LINES                  lines the container writes (default 200000)
#   BENCH_RUNS                   timed runs of each reader (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
daemon=${1:-$here/../build/release/bin/kestrelyn-daemon}
lines=${BENCH_LINES:-200000}
runs=${BENCH_RUNS:-3}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }
env_file=${KESTRELYN_TEST_FIXTURES_ENV:?set KESTRELYN_TEST_FIXTURES_ENV to the fixtures env file}
fixture() { sed -n "s/^$1=//p" "$env_file"; }
socket=$(fixture KESTRELYN_TEST_DOCKER_SOCK)
[ -S "$socket" ] || { echo "the engine fixture is not running (no socket at '$socket')" >&2; exit 2; }
export DOCKER_HOST=unix://$socket DOCKER_CONFIG=$(fixture KESTRELYN_TEST_DOCKER_CONFIG)

name=kt-bench-logs-$$
data_dir=$(mktemp -d)
daemon_pid=
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  docker rm -f "$name" >/dev/null 2>&1 || true
  rm -rf "$data_dir"
}
trap cleanup EXIT

docker run -d --network none --name "$name" kestrelyn-test/busybox:latest seq 1 "$lines" >/dev/null
[ "$(docker wait "$name")" = 0 ] || { echo "the log container failed" >&2; exit 1; }
written=$(docker logs "$name" | wc -l)
[ "$written" -eq "$lines" ] || { echo "the engine logged $written lines, not $lines" >&2; exit 1; }

printf '{"persist":{"dockerSocketPath":"%s"}}\n' "$socket" >"$data_dir/persist.json"
KESTRELYN_APP_DATA_DIR=$data_dir KESTRELYN_DAEMON_IDLE_TIMEOUT_MS=600000 \
  KESTRELYN_DAEMON_DISABLE_SAMPLING=1 "$daemon" >"$data_dir/daemon.log" 2>&1 &
daemon_pid=$!
discovery=$data_dir/daemon-ipc.json
for _ in $(seq 100); do
  [ -s "$discovery" ] && break
  sleep 0.1
done
[ -s "$discovery" ] || { echo "the daemon did not announce itself:" >&2; cat "$data_dir/daemon.log" >&2; exit 1; }
port=$(jq -r .port "$discovery")
token=$(jq -r .token "$discovery")

follow_through_daemon() {
  curl -sfN -X POST "http://127.0.0.1:$port/v1/container/logs:stream" \
    -H "Authorization: Bearer $token" -H "X-Kestrelyn-Host: LOCALHOST" \
    -H "Content-Type: application/json" \
    --data "{\"params\":{\"containerId\":\"$name\"},\"confirm\":false}"
}
follow_through_cli() { docker logs --follow --timestamps "$name"; }

# Seconds of the fastest of $runs runs of the function named $1, output to /dev/null.
best_of() {
  local best= start end took
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$1" >/dev/null
    end=$(date +%s.%N)
    took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}

# One untimed run each first, so both find the log in the page cache.
follow_through_cli >/dev/null
counts=$(follow_through_daemon | jq -rs '
  [ (map(select(.type == "data")) | length),
    (map(select(.type == "dropped") | .payload.count) | add // 0),
    (last | .type) ] | @tsv')
read -r data_frames dropped last_frame <<<"$counts"

cli=$(best_of follow_through_cli)
via_daemon=$(best_of follow_through_daemon)

awk -v c="$cli" -v d="$via_daemon" -v n="$lines" -v f="$data_frames" -v x="$dropped" -v l="$last_frame" 'BEGIN {
  ratio = d / c
  printf "lines written:                  %d\n", n
  printf "docker logs --follow:           %8.3f s\n", c
  printf "daemon follow_logs stream:      %8.3f s\n", d
  printf "daemon frames: %d data, %d dropped, last frame \"%s\"\n", f, x, l
  printf "ratio daemon/cli: %.2f\n", ratio
  ok = (ratio <= 1.0)
  printf "target (ratio <= 1.0): %s\n", ok ? "met" : "MISSED"
  exit ok ? 0 : 1
}'
