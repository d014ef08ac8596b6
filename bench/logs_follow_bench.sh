#!/usr/bin/env bash
# Following a long log through the daemon and through the client, against the engine's own CLI:
# a container writes 200,000 lines and exits; then, in the same run, each reader reads the whole
# log to /dev/null:
#   - the daemon's follow_logs stream route (timestamps on, its default) against
#     `docker logs --follow --timestamps`;
#   - `kestrelyn container logs NAME --follow` against `docker logs -f`.
# Prints the best of a few runs of each (the readers take turns), the ratios, and, from one extra run of each, how many
# lines arrived as data frames, how many the stream runner dropped, and how many lines the client
# printed. Beside them, the engine's own answer read raw by curl: the pace the engine sends at,
# which bounds every reader (no target; when it is slow, so is everything measured with it).
#
# Targets: each ratio <= 1.0 (no slower than the engine's own CLI), no dropped frame, and every
# line printed by the client. Build with the release preset first:
#   cmake --preset release && cmake --build --preset release --target kestrelyn kestrelyn-daemon
# (the sanitizer build is far slower).
#
# Usage: bench/logs_follow_bench.sh [BUILD_DIR]       (default build/release)
#   KESTRELYN_TEST_FIXTURES_ENV  the fixtures' env file (scripts/fixtures-start DIR writes DIR/env)
#   BENCH_LINES                  lines the container writes (default 200000)
#   BENCH_RUNS                   timed runs of each reader (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-$here/../build/release}
client=$build/bin/kestrelyn
daemon=$build/bin/kestrelyn-daemon
lines=${BENCH_LINES:-200000}
runs=${BENCH_RUNS:-3}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }
[ -x "$client" ] || { echo "no client binary at $client" >&2; exit 2; }
socket=$(fixture_var KESTRELYN_TEST_DOCKER_SOCK)
[ -S "$socket" ] || { echo "the engine fixture is not running (no socket at '$socket'); set KESTRELYN_TEST_FIXTURES_ENV" >&2; exit 2; }
export DOCKER_HOST=unix://$socket DOCKER_CONFIG=$(fixture_var KESTRELYN_TEST_DOCKER_CONFIG)

name=kt-bench-logs-$$
home=$(mktemp -d)
cleanup() {
  stop_daemon
  docker rm -f "$name" >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT

docker run -d --network none --name "$name" kestrelyn-test/busybox:latest seq 1 "$lines" >/dev/null
[ "$(docker wait "$name")" = 0 ] || { echo "the log container failed" >&2; exit 1; }
written=$(docker logs "$name" | wc -l)
[ "$written" -eq "$lines" ] || { echo "the engine logged $written lines, not $lines" >&2; exit 1; }

# The daemon's data folder is the client's per-user one, so the client finds this daemon.
data_dir=$home/app.kestrelyn
mkdir -m 0700 "$data_dir"
printf '{"persist":{"dockerSocketPath":"%s"}}\n' "$socket" >"$data_dir/persist.json"
start_daemon "$daemon" "$data_dir"
client_env=(env -u KESTRELYN_HOST -u KESTRELYN_APP_DATA_DIR HOME="$home" XDG_CONFIG_HOME="$home"
  KESTRELYN_DAEMON_EXE="$daemon")

follow_through_daemon() {
  curl -sfN -X POST "http://127.0.0.1:$port/v1/container/logs:stream" \
    -H "Authorization: Bearer $token" -H "X-Kestrelyn-Host: LOCALHOST" \
    -H "Content-Type: application/json" \
    --data "{\"params\":{\"containerId\":\"$name\"},\"confirm\":false}"
}
follow_through_cli() { docker logs --follow --timestamps "$name"; }
# The engine's own answer to the same request, read and thrown away: no one follows faster.
follow_raw() {
  curl -sfN --unix-socket "$socket" \
    "http://engine/containers/$name/logs?follow=1&stdout=1&stderr=1&timestamps=1"
}
follow_through_client() { "${client_env[@]}" "$client" container logs "$name" --follow; }
follow_plain_cli() { docker logs -f "$name"; }

# Seconds one call of the function named $1 takes, output to /dev/null.
timed() {
  local start end
  start=$(date +%s.%N)
  "$1" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}
# The smaller of two durations (an empty one counts as none).
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

# One untimed run of each first, so all find the log in the page cache; they also count.
follow_through_cli >/dev/null
follow_plain_cli >/dev/null
counts=$(follow_through_daemon | jq -rs '
  [ (map(select(.type == "data")) | length),
    (map(select(.type == "dropped") | .payload.count) | add // 0),
    (last | .type) ] | @tsv')
read -r data_frames dropped last_frame <<<"$counts"
printed=$(follow_through_client | wc -l)

# The fastest of $runs runs of each reader. The readers take turns within each round, so a
# slower or faster spell of the machine (or the engine) falls on all of them alike rather than on
# whichever ran in that spell.
cli= raw= via_daemon= plain_cli= via_client=
for _ in $(seq "$runs"); do
  cli=$(least "$cli" "$(timed follow_through_cli)")
  raw=$(least "$raw" "$(timed follow_raw)")
  via_daemon=$(least "$via_daemon" "$(timed follow_through_daemon)")
  plain_cli=$(least "$plain_cli" "$(timed follow_plain_cli)")
  via_client=$(least "$via_client" "$(timed follow_through_client)")
done

awk -v c="$cli" -v r="$raw" -v d="$via_daemon" -v p="$plain_cli" -v k="$via_client" -v n="$lines" -v f="$data_frames" \
  -v x="$dropped" -v l="$last_frame" -v printed="$printed" 'BEGIN {
  ratio = d / c
  client_ratio = k / p
  printf "lines written:                       %d\n", n
  printf "docker logs --follow --timestamps:   %8.3f s\n", c
  printf "engine stream read raw (no target):  %8.3f s\n", r
  printf "daemon follow_logs stream:           %8.3f s\n", d
  printf "daemon frames: %d data, %d dropped, last frame \"%s\"\n", f, x, l
  printf "docker logs -f:                      %8.3f s\n", p
  printf "kestrelyn container logs --follow:   %8.3f s, %d lines printed\n", k, printed
  printf "ratio daemon/cli: %.2f\n", ratio
  printf "ratio client/cli: %.2f\n", client_ratio
  ok_ratio = (ratio <= 1.0)
  ok_frames = (x == 0 && f == n && l == "end")
  ok_client = (client_ratio <= 1.0)
  ok_printed = (printed == n)
  printf "target (daemon ratio <= 1.0): %s\n", ok_ratio ? "met" : "MISSED"
  printf "target (every line a data frame, none dropped): %s\n", ok_frames ? "met" : "MISSED"
  printf "target (client ratio <= 1.0): %s\n", ok_client ? "met" : "MISSED"
  printf "target (every line printed by the client): %s\n", ok_printed ? "met" : "MISSED"
  exit (ok_ratio && ok_frames && ok_client && ok_printed) ? 0 : 1
}'
