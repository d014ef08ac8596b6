#!/usr/bin/env bash
# `kestrelyn container list` against `docker ps -a` on the same private engine running ten
# extra containers, in one run: the mean wall time of each over the same number of warm runs,
# their ratio, and the client's peak resident memory (/usr/bin/time -v).
#
# Target: the ratio is at most 0.5 and the client's peak memory stays under 10 MiB. Build with
# the release preset first (cmake --preset release && cmake --build --preset release); the
# sanitizer build is far slower and larger.
#
# Usage: bench/cli_list_bench.sh [BUILD_DIR]        (default build/release)
#   KESTRELYN_TEST_DOCKER_HOST  the engine's unix:///path/docker.sock; when unset it is read
#                               from KESTRELYN_TEST_FIXTURES_ENV (the fixtures' env file)
#   BENCH_RUNS                  runs of each command (default 50)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-$here/../build/release}
client=$build/bin/kestrelyn
daemon=$build/bin/kestrelyn-daemon
runs=${BENCH_RUNS:-50}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 2; }
[ -x "$client" ] || { echo "no client binary at $client" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }

engine=$(fixture_var KESTRELYN_TEST_DOCKER_HOST)
[ -n "$engine" ] || { echo "the engine fixture is needed: set KESTRELYN_TEST_DOCKER_HOST or KESTRELYN_TEST_FIXTURES_ENV" >&2; exit 2; }
socket=${engine#unix://}
docker_config=$(fixture_var KESTRELYN_TEST_DOCKER_CONFIG)
docker_cli=$(command -v docker) || { echo "the docker command-line tool is not installed" >&2; exit 2; }
docker_env=(env DOCKER_HOST="$engine")
[ -n "$docker_config" ] && docker_env+=(DOCKER_CONFIG="$docker_config")
docker() { "${docker_env[@]}" "$docker_cli" "$@"; }

home=$(mktemp -d)
names=()
cleanup() {
  local discovery=$home/app.kestrelyn/daemon-ipc.json pid
  if [ -s "$discovery" ]; then
    pid=$(jq -r .pid "$discovery")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  [ ${#names[@]} -gt 0 ] && docker rm -f "${names[@]}" >/dev/null 2>&1
  rm -rf "$home"
}
trap cleanup EXIT

image=kestrelyn-test/busybox:latest
docker image inspect "$image" >/dev/null || { echo "the fixture engine has no $image" >&2; exit 1; }
for i in $(seq 10); do
  names+=("kestrelyn-bench-$$-$i")
  docker run -d --name "${names[-1]}" "$image" sleep 3600 >/dev/null
done

# The client's own per-user folder, whose local engine settings name the fixture engine.
mkdir -p "$home/app.kestrelyn"
chmod 0700 "$home/app.kestrelyn"
jq -n --arg socket "$socket" \
  '{persist: {localConnectionType: "socket", runtimePreference: "docker", dockerSocketPath: $socket}}' \
  >"$home/app.kestrelyn/persist.json"
client_env=(env -u KESTRELYN_HOST -u KESTRELYN_APP_DATA_DIR HOME="$home" XDG_CONFIG_HOME="$home"
  KESTRELYN_DAEMON_EXE="$daemon")

# Warm-up: starts the daemon and checks that it sees what the engine runs (the command lists
# running containers, as the engine does without "all").
listed=$("${client_env[@]}" "$client" container list | jq length)
engine_count=$(docker ps -q | wc -l)
if [ "$listed" != "$engine_count" ] || [ "$listed" -lt 10 ]; then
  echo "kestrelyn listed $listed containers, the engine runs $engine_count" >&2
  exit 1
fi
docker ps -a >/dev/null

# Mean milliseconds per run of the command.
mean_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
}

client_ms=$(mean_ms "${client_env[@]}" "$client" container list)
docker_ms=$(mean_ms docker ps -a)
peak_kib=$("${client_env[@]}" /usr/bin/time -v "$client" container list 2>&1 >/dev/null |
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

awk -v c="$client_ms" -v d="$docker_ms" -v k="$peak_kib" -v n="$runs" -v listed="$listed" 'BEGIN {
  ratio = c / d
  printf "containers listed:          %d\n", listed
  printf "kestrelyn container list:   %s ms per run (%d runs, warm daemon)\n", c, n
  printf "docker ps -a:               %s ms per run (%d runs)\n", d, n
  printf "wall-time ratio:            %.3f (target <= 0.5): %s\n", ratio, ratio <= 0.5 ? "met" : "missed"
  printf "client peak memory:         %.1f MiB (target < 10 MiB): %s\n", k / 1024, k < 10240 ? "met" : "missed"
}'
