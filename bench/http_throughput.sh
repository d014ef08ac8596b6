#!/usr/bin/env bash
# Throughput of the daemon's HTTP front door against the engine's own: wrk with 4 connections
# on the daemon's ping route and, in the same run, on the private engine's /_ping over its
# loopback TCP port. Prints both rates, the daemon's p99 latency and the ratio.
#
# Target: the daemon serves at least as many requests per second as the engine, with a p99
# under 2 ms. Build with the release preset first; the sanitizer build is far slower.
#
# Usage: bench/http_throughput.sh [DAEMON_BINARY]
#   KESTRELYN_TEST_DOCKER_TCP  the engine's tcp://127.0.0.1:PORT; when unset it is read from
#                              KESTRELYN_TEST_FIXTURES_ENV (the fixtures' env file)
#   BENCH_SECONDS              length of each run (default 10)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
daemon=${1:-$here/../build/release/bin/kestrelyn-daemon}
seconds=${BENCH_SECONDS:-10}

command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }

KESTRELYN_TEST_DOCKER_TCP=$(fixture_var KESTRELYN_TEST_DOCKER_TCP)
engine=${KESTRELYN_TEST_DOCKER_TCP:?the engine fixture is needed: set KESTRELYN_TEST_DOCKER_TCP or KESTRELYN_TEST_FIXTURES_ENV}
engine_url="http://${engine#tcp://}/_ping"

data_dir=$(mktemp -d)
cleanup() {
  stop_daemon
  rm -rf "$data_dir"
}
trap cleanup EXIT

start_daemon "$daemon" "$data_dir"
daemon_url="http://127.0.0.1:$port/_ipc/ping"

curl -sf -o /dev/null -H "Authorization: Bearer $token" "$daemon_url" || { echo "daemon ping failed" >&2; exit 1; }
curl -sf -o /dev/null "$engine_url" || { echo "engine ping at $engine_url failed" >&2; exit 1; }

# Prints "requests_per_second p99_milliseconds" of one wrk run.
measure() {
  local url=$1
  shift
  wrk -t2 -c4 -d"${seconds}s" --latency "$@" "$url" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/)  return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    /Requests\/sec:/ { rate = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END {
      if (bad > 0) { print "non-2xx answers: " bad > "/dev/stderr"; exit 1 }
      printf "%s %s\n", rate, p99
    }'
}

read -r engine_rate engine_p99 < <(measure "$engine_url")
read -r daemon_rate daemon_p99 < <(measure "$daemon_url" -H "Authorization: Bearer $token")

awk -v dr="$daemon_rate" -v dp="$daemon_p99" -v er="$engine_rate" -v ep="$engine_p99" 'BEGIN {
  ratio = dr / er
  printf "engine /_ping:     %10.0f req/s  p99 %.3f ms\n", er, ep
  printf "daemon /_ipc/ping: %10.0f req/s  p99 %.3f ms\n", dr, dp
  printf "ratio daemon/engine: %.2f\n", ratio
  ok = (ratio >= 1.0 && dp < 2.0)
  printf "target (ratio >= 1, daemon p99 < 2 ms): %s\n", ok ? "met" : "MISSED"
  exit ok ? 0 : 1
}'
