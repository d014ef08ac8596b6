#!/usr/bin/env bash
# What one call of the client costs, in one run: `kestrelyn --version` against `/bin/true`, and
# `kestrelyn container list` (warm daemon) against `docker ps -a` on the same private engine
# running ten extra containers. Each pair runs in turn (A B A B ...); the figures are medians
# of whole-process wall times, the median of the per-pair ratios, and the client's peak
# resident set from the kernel's accounting of each finished run (bench/process_runs.cpp,
# whose own floor is printed beside it).
#
# Targets: --version within 2 ms of /bin/true; container list at most 0.2x docker ps -a; the
# client's peak resident set under 8 MiB. Build with the release preset first:
#   cmake --preset release && cmake --build --preset release --target kestrelyn kestrelyn-daemon process_runs
# (the sanitizer build is far slower and larger).
#
# Usage: bench/cli_start_bench.sh [BUILD_DIR]       (default build/release)
#   KESTRELYN_TEST_DOCKER_HOST  the engine's unix:///path/docker.sock; when unset it is read
#                               from KESTRELYN_TEST_FIXTURES_ENV (the fixtures' env file)
#   KESTRELYN_BENCH_DAEMON      the daemon to list through (default BUILD_DIR/bin/kestrelyn-daemon)
#   BENCH_RUNS                  counted runs of each command (default 30)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-$here/../build/release}
client=$build/bin/kestrelyn
daemon=${KESTRELYN_BENCH_DAEMON:-$build/bin/kestrelyn-daemon}
runner=$build/bench/process_runs
runs=${BENCH_RUNS:-30}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
[ -x "$client" ] || { echo "no client binary at $client" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }
[ -x "$runner" ] || { echo "no process_runs at $runner (build its target)" >&2; exit 2; }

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

# "NAME median_ms MS peak_kib KIB" lines, a "ratio R" line and the "floor KIB" line, as one
# line of shell assignments with the given prefix.
figures() {
  local prefix=$1
  shift
  "$runner" "$runs" -- "$@" | awk -v p="$prefix" '
    $1 == "floor" { printf "%s_floor=%s ", p, $2 }
    $1 == "A" || $1 == "B" { printf "%s_%s_ms=%s %s_%s_kib=%s ", p, $1, $3, p, $1, $5 }
    $1 == "ratio" { printf "%s_ratio=%s ", p, $2 }'
}

eval "$(figures version "${client_env[@]}" "$client" --version --vs /bin/true)"
eval "$(figures list "${client_env[@]}" "$client" container list \
  --vs "${docker_env[@]}" "$docker_cli" ps -a)"

awk -v vA="$version_A_ms" -v vB="$version_B_ms" -v vr="$version_ratio" -v vk="$version_A_kib" \
  -v lA="$list_A_ms" -v lB="$list_B_ms" -v lr="$list_ratio" -v lk="$list_A_kib" \
  -v floor="$version_floor" -v n="$runs" -v listed="$listed" 'BEGIN {
  gap = vA - vB
  peak = (vk > lk ? vk : lk) / 1024
  printf "runs of each command:       %d, in turn, medians\n", n
  printf "kestrelyn --version:        %.2f ms; /bin/true %.2f ms; ratio %.2f\n", vA, vB, vr
  printf "start-up over /bin/true:    %.2f ms (target <= 2 ms): %s\n", gap, gap <= 2 ? "met" : "missed"
  printf "kestrelyn container list:   %.2f ms (%d containers, warm daemon)\n", lA, listed
  printf "docker ps -a:               %.2f ms\n", lB
  printf "wall-time ratio:            %.3f (target <= 0.2): %s\n", lr, lr <= 0.2 ? "met" : "missed"
  printf "client peak memory:         %.1f MiB (--version %.1f, container list %.1f; floor %.1f MiB; target < 8 MiB): %s\n",
    peak, vk / 1024, lk / 1024, floor / 1024, peak < 8 ? "met" : "missed"
}'
