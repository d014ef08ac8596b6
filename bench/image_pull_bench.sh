#!/usr/bin/env bash
# Pulling an image of about 50 MiB from the private registry through the daemon's pull stream,
# against `docker pull` of the same image on the same engine in the same run. Each round
# removes the image first, so every pull fetches the big layer again. Prints the median of
# each side and the ratio daemon / docker.
#
# Target: ratio at most 1.1. Build with the release preset first; the sanitizer build is slower.
#
# Usage: bench/image_pull_bench.sh [DAEMON_BINARY]
#   KESTRELYN_TEST_FIXTURES_ENV  the fixtures' env file (engine and registry); variables already
#                                set in the environment win
#   BENCH_ROUNDS                 pulls per side (default 5)
#   BENCH_IMAGE_MIB              size of the image's big layer (default 50)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
daemon=${1:-$here/../build/release/bin/kestrelyn-daemon}
rounds=${BENCH_ROUNDS:-5}
mib=${BENCH_IMAGE_MIB:-50}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }

socket=$(fixture_var KESTRELYN_TEST_DOCKER_SOCK)
registry=$(fixture_var KESTRELYN_TEST_REGISTRY)
cli_config=$(fixture_var KESTRELYN_TEST_DOCKER_CONFIG)
[ -n "$socket" ] && [ -n "$registry" ] ||
  { echo "the engine and registry fixtures are needed: set KESTRELYN_TEST_FIXTURES_ENV" >&2; exit 2; }

# The Debian docker CLI matches the fixture engine; any other on PATH will do.
docker_bin=docker
[ -x /usr/bin/docker ] && docker_bin=/usr/bin/docker
docker_cmd() { DOCKER_HOST="unix://$socket" DOCKER_CONFIG="${cli_config:-$data_dir/cli}" "$docker_bin" "$@"; }

data_dir=$(mktemp -d)
image=$registry/kestrelyn-bench/pull-$$:latest
cleanup() {
  stop_daemon
  docker_cmd rmi -f "$image" >/dev/null 2>&1 || true
  rm -rf "$data_dir"
}
trap cleanup EXIT

# The image: the fixture's busybox plus one layer of random bytes, pushed to the registry.
mkdir -p "$data_dir/context"
printf 'FROM kestrelyn-test/busybox:latest\nRUN dd if=/dev/urandom of=/blob bs=1048576 count=%s 2>/dev/null\n' \
  "$mib" >"$data_dir/context/Dockerfile"
docker_cmd build -q -t "$image" "$data_dir/context" >/dev/null
docker_cmd push "$image" >/dev/null

echo "{\"persist\":{\"dockerSocketPath\":\"$socket\"}}" >"$data_dir/persist.json"
start_daemon "$daemon" "$data_dir"

now() { date +%s.%N; }

pull_with_docker() {
  docker_cmd rmi -f "$image" >/dev/null
  local start end
  start=$(now)
  docker_cmd pull -q "$image" >/dev/null
  end=$(now)
  echo "$end - $start" | bc
}

pull_with_daemon() {
  docker_cmd rmi -f "$image" >/dev/null
  local start end last
  start=$(now)
  last=$(curl -sN -X POST "http://127.0.0.1:$port/v1/image/pull:stream" \
    -H "Authorization: Bearer $token" -H "X-Kestrelyn-Host: LOCALHOST" \
    -H "Content-Type: application/json" \
    -d "{\"params\":{\"image\":\"$image\",\"taskId\":\"bench\"},\"confirm\":false}" | tail -n 1)
  end=$(now)
  [ "$(jq -r .type <<<"$last")" = end ] || { echo "the daemon's pull did not end cleanly: $last" >&2; exit 1; }
  echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

docker_times=()
daemon_times=()
for _ in $(seq "$rounds"); do
  # Alternating sides keep a slow moment of the machine from landing on one side only.
  docker_times+=("$(pull_with_docker)")
  daemon_times+=("$(pull_with_daemon)")
done
docker_median=$(printf '%s\n' "${docker_times[@]}" | median)
daemon_median=$(printf '%s\n' "${daemon_times[@]}" | median)

awk -v dm="$daemon_median" -v cm="$docker_median" -v mib="$mib" -v n="$rounds" 'BEGIN {
  printf "image: %s MiB layer, %d pulls per side\n", mib, n
  printf "docker pull:         %.3f s (median)\n", cm
  printf "daemon pull stream:  %.3f s (median)\n", dm
  printf "ratio daemon/docker: %.2f (target <= 1.10)\n", dm / cm
}'
