#!/usr/bin/env bash
# What a call through the daemon costs over the engine's own answer: wrk with 4 connections on
# the daemon's list_container call (local host, engine on the private fixture's Unix socket)
# and, in the same run, on the engine's own GET /containers/json over its loopback TCP port.
# Measured twice: with no running container and with one. Prints both rates, both p99
# latencies (with p50, p90 and p99.9 beside them, to show the shape of each tail) and the ratio
# of each pair. The daemon calls the engine over as many pooled
# connections as it has calls in flight, so the engine's own p99 on four connections is the
# tail the engine itself brings to this load. The engine is measured on two connections too:
# the daemon has about that many engine calls in flight, and an engine that is not kept busy
# answers with a longer tail than one that is (its threads go to sleep between calls), which
# the daemon's figures cannot be under.
#
# The same two loads are then put on by a client with a thread per connection, each blocking on
# its own answer (bench/thread_client.cpp). These figures have no target: at about the same rates
# they show a far shorter tail for the engine and the daemon alike (engine p99 0.26 ms against
# wrk's 1.1 ms with the empty list), so a good part of each tail wrk reports is its own.
#
# Then the daemon alone: the same call against an engine stand-in that answers at once
# (bench/instant_engine.cpp), so that neither the engine's latency nor its tail is in the figures;
# it has no target and shows how much of the figures above is the daemon's own.
#
# Target: the daemon serves at least 0.3x the engine's rate, with a p99 under 2 ms. Build with
# the release preset first; the sanitizer build is far slower:
#   cmake --preset release && cmake --build --preset release --target kestrelyn-daemon instant_engine thread_client
#
# Usage: bench/engine_call_bench.sh [DAEMON_BINARY]
#   KESTRELYN_TEST_DOCKER_HOST  the engine's unix:///path/docker.sock  } read from
#   KESTRELYN_TEST_DOCKER_TCP   the engine's tcp://127.0.0.1:PORT      } KESTRELYN_TEST_FIXTURES_ENV
#                                                                      } when unset
#   BENCH_SECONDS               length of each run (default 10)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
daemon=${1:-$here/../build/release/bin/kestrelyn-daemon}
seconds=${BENCH_SECONDS:-10}

command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }

engine_host=$(fixture_var KESTRELYN_TEST_DOCKER_HOST)
engine_tcp=$(fixture_var KESTRELYN_TEST_DOCKER_TCP)
[ -n "$engine_host" ] && [ -n "$engine_tcp" ] || {
  echo "the engine fixture is needed: set KESTRELYN_TEST_DOCKER_HOST and KESTRELYN_TEST_DOCKER_TCP, or KESTRELYN_TEST_FIXTURES_ENV" >&2
  exit 2
}
socket=${engine_host#unix://}
engine_url="http://${engine_tcp#tcp://}/containers/json"
docker_config=$(fixture_var KESTRELYN_TEST_DOCKER_CONFIG)
docker_cli=$(command -v docker) || { echo "the docker command-line tool is not installed" >&2; exit 2; }
docker_env=(env DOCKER_HOST="$engine_host")
[ -n "$docker_config" ] && docker_env+=(DOCKER_CONFIG="$docker_config")
docker() { "${docker_env[@]}" "$docker_cli" "$@"; }

data_dir=$(mktemp -d)
container=
stand_in_pid=
cleanup() {
  stop_daemon
  [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null
  [ -n "$container" ] && docker rm -f "$container" >/dev/null 2>&1
  rm -rf "$data_dir"
}
trap cleanup EXIT

# The daemon's local host is the fixture engine, reached the way a user's would be: its socket.
jq -n --arg socket "$socket" \
  '{persist: {localConnectionType: "socket", runtimePreference: "docker", dockerSocketPath: $socket}}' \
  >"$data_dir/persist.json"
start_daemon "$daemon" "$data_dir"
daemon_url="http://127.0.0.1:$port/v1/call/list_container"

# The last line of each run: the rate and the latency ladder; a non-2xx answer fails the run.
summary_lua='
done = function(summary, latency, requests)
  if summary.errors.status > 0 then
    io.stderr:write("non-2xx answers: " .. summary.errors.status .. "\n")
    os.exit(1)
  end
  io.write(string.format("%.0f %.3f %.3f %.3f %.3f\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
    latency:percentile(99.9) / 1000))
end'
printf '%s\n' "$summary_lua" >"$data_dir/get.lua"
{
  printf '%s\n' 'wrk.method = "POST"' "wrk.body = '{\"params\":{}}'" 'wrk.headers["Content-Type"] = "application/json"'
  printf '%s\n' "$summary_lua"
} >"$data_dir/call.lua"

# Both sides must list the same containers, or the comparison says nothing.
same_listing() {
  local ours theirs
  ours=$(curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"params":{}}' "$daemon_url" | jq -c '[.[].Id] | sort') || { echo "the daemon's list_container failed" >&2; exit 1; }
  theirs=$(curl -sf "$engine_url" | jq -c '[.[].Id] | sort') || { echo "the engine at $engine_url did not answer" >&2; exit 1; }
  [ "$ours" = "$theirs" ] || { echo "the daemon lists $ours, the engine $theirs" >&2; exit 1; }
  jq length <<<"$theirs"
}

thread_client=$(dirname "$(dirname "$daemon")")/bench/thread_client
engine_port=${engine_tcp##*:}

# Prints "requests_per_second p50 p90 p99 p99.9" (milliseconds) of one wrk run on CONNECTIONS
# connections with the given script.
measure_on() {
  local connections=$1 script=$2 url=$3
  shift 3
  wrk -t2 -c"$connections" -d"${seconds}s" -s "$data_dir/$script" "$@" "$url" | tail -n 1
}
measure() { measure_on 4 "$@"; }

met=1
# One line per case: the engine's and the daemon's figures, their ratio and the verdict.
compare() {
  local label=$1 listed er e50 e90 e99 e999 hr h50 h90 h99 h999 dr d50 d90 d99 d999
  local tr= t50= t90= t99= t999= ur= u50= u90= u99= u999=
  listed=$(same_listing)
  read -r er e50 e90 e99 e999 < <(measure get.lua "$engine_url")
  read -r hr h50 h90 h99 h999 < <(measure_on 2 get.lua "$engine_url")
  read -r dr d50 d90 d99 d999 < <(measure call.lua "$daemon_url" -H "Authorization: Bearer $token")
  [ -n "$e99" ] && [ -n "$h99" ] && [ -n "$d99" ] || { echo "a wrk run gave no figures" >&2; exit 1; }
  if [ -x "$thread_client" ]; then
    local threaded
    threaded=$("$thread_client" "$engine_port" 4 "$seconds" GET /containers/json) || exit 1
    read -r tr t50 t90 t99 t999 <<<"$threaded"
    threaded=$("$thread_client" "$port" 4 "$seconds" POST /v1/call/list_container "$token" '{"params":{}}') || exit 1
    read -r ur u50 u90 u99 u999 <<<"$threaded"
  fi
  awk -v label="$label" -v n="$listed" \
    -v tr="$tr" -v t50="$t50" -v t90="$t90" -v t99="$t99" -v t999="$t999" \
    -v ur="$ur" -v u50="$u50" -v u90="$u90" -v u99="$u99" -v u999="$u999" \
    -v er="$er" -v e50="$e50" -v e90="$e90" -v e99="$e99" -v e999="$e999" \
    -v hr="$hr" -v h50="$h50" -v h90="$h90" -v h99="$h99" -v h999="$h999" \
    -v dr="$dr" -v d50="$d50" -v d90="$d90" -v d99="$d99" -v d999="$d999" 'BEGIN {
    ratio = dr / er
    ok = (ratio >= 0.3 && d99 < 2.0)
    printf "%s (%d listed)\n", label, n
    printf "  engine GET /containers/json: %8.0f req/s  p99 %.3f ms  (p50 %.3f, p90 %.3f, p99.9 %.3f)\n", er, e99, e50, e90, e999
    printf "  the same on 2 connections:   %8.0f req/s  p99 %.3f ms  (p50 %.3f, p90 %.3f, p99.9 %.3f; no target)\n", hr, h99, h50, h90, h999
    printf "  daemon list_container:       %8.0f req/s  p99 %.3f ms  (p50 %.3f, p90 %.3f, p99.9 %.3f)\n", dr, d99, d50, d90, d999
    printf "  ratio %.2f (target >= 0.3, daemon p99 < 2 ms): %s\n", ratio, ok ? "met" : "MISSED"
    if (t99 != "" && u99 != "") {
      printf "  with a thread per connection (no target):\n"
      printf "    engine GET /containers/json: %8.0f req/s  p99 %.3f ms  (p50 %.3f, p90 %.3f, p99.9 %.3f)\n", tr, t99, t50, t90, t999
      printf "    daemon list_container:       %8.0f req/s  p99 %.3f ms  (p50 %.3f, p90 %.3f, p99.9 %.3f)\n", ur, u99, u50, u90, u999
    } else {
      printf "  with a thread per connection: not measured (build the thread_client target)\n"
    }
    exit ok ? 0 : 1
  }' || met=0
}

running=$(docker ps -q | wc -l)
[ "$running" -eq 0 ] || { echo "the fixture engine runs $running containers; the empty case needs none" >&2; exit 1; }
compare "empty list"

container=kestrelyn-bench-$$
docker run -d --name "$container" kestrelyn-test/busybox:latest sleep 3600 >/dev/null
compare "one container"

stand_in=$(dirname "$(dirname "$daemon")")/bench/instant_engine
if [ -x "$stand_in" ]; then
  docker rm -f "$container" >/dev/null
  container=
  stop_daemon
  daemon_pid=
  alone=$data_dir/alone
  mkdir "$alone"
  "$stand_in" "$alone/engine.sock" >"$alone/engine.out" 2>&1 &
  stand_in_pid=$!
  for _ in $(seq 50); do
    grep -q ready "$alone/engine.out" && break
    sleep 0.1
  done
  grep -q ready "$alone/engine.out" || { echo "the engine stand-in did not start:" >&2; cat "$alone/engine.out" >&2; exit 1; }
  jq -n --arg socket "$alone/engine.sock" \
    '{persist: {localConnectionType: "socket", runtimePreference: "docker", dockerSocketPath: $socket}}' \
    >"$alone/persist.json"
  start_daemon "$daemon" "$alone"
  read -r ar a50 a90 a99 a999 < <(measure call.lua "http://127.0.0.1:$port/v1/call/list_container" -H "Authorization: Bearer $token")
  [ -n "$a99" ] || { echo "a wrk run gave no figures" >&2; exit 1; }
  echo "daemon alone (an engine stand-in that answers at once; no target)"
  printf '  daemon list_container:       %8.0f req/s  p99 %.3f ms  (p50 %.3f, p90 %.3f, p99.9 %.3f)\n' \
    "$ar" "$a99" "$a50" "$a90" "$a999"
else
  echo "daemon alone: not measured (no $stand_in; build the instant_engine target)"
fi

[ "$met" -eq 1 ]
