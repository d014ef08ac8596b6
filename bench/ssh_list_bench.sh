#!/usr/bin/env bash
# Container listing through a saved SSH host against the same listing on the local socket, on
# one daemon and one private engine: `list_container` is called over one keep-alive HTTP
# connection, first for the local host, then for the SSH host whose forward reaches the same
# engine through the private sshd. Prints the mean time per call of each and their ratio.
#
# Target: once the forward is warm, the SSH host costs under 3x the local socket. Build with the
# release preset first (cmake --preset release && cmake --build --preset release); the
# sanitizer build is far slower.
#
# Usage: bench/ssh_list_bench.sh [BUILD_DIR]        (default build/release)
#   KESTRELYN_TEST_FIXTURES_ENV  the fixtures' env file (scripts/fixtures-start DIR writes DIR/env);
#                                the KESTRELYN_TEST_* variables themselves may be set instead
#   BENCH_CALLS                  calls per host (default 200)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
daemon=$build/bin/kestrelyn-daemon
calls=${BENCH_CALLS:-200}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }

fixture() {
  local name=$1 value=${!1:-}
  if [ -z "$value" ] && [ -n "${KESTRELYN_TEST_FIXTURES_ENV:-}" ]; then
    value=$(sed -n "s/^$name=//p" "$KESTRELYN_TEST_FIXTURES_ENV")
  fi
  [ -n "$value" ] || { echo "$name is not set: start the fixtures and set KESTRELYN_TEST_FIXTURES_ENV" >&2; exit 2; }
  printf '%s' "$value"
}
socket=$(fixture KESTRELYN_TEST_DOCKER_SOCK)
ssh_host=$(fixture KESTRELYN_TEST_SSH_HOST)
ssh_port=$(fixture KESTRELYN_TEST_SSH_PORT)
ssh_user=$(fixture KESTRELYN_TEST_SSH_USER)
ssh_key=$(fixture KESTRELYN_TEST_SSH_KEY)
host_key_pub=$(fixture KESTRELYN_TEST_SSH_HOST_KEY_PUB)

data=$(mktemp -d)
chmod 0700 "$data"
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

jq -n --arg socket "$socket" \
  '{persist: {localConnectionType: "socket", runtimePreference: "docker", dockerSocketPath: $socket}}' \
  >"$data/persist.json"
KESTRELYN_APP_DATA_DIR=$data "$daemon" 2>"$data/daemon.log" &
pid=$!
for _ in $(seq 100); do
  [ -s "$data/daemon-ipc.json" ] && jq -e .port "$data/daemon-ipc.json" >/dev/null 2>&1 && break
  sleep 0.1
done
port=$(jq -r .port "$data/daemon-ipc.json")
token=$(jq -r .token "$data/daemon-ipc.json")

# The SSH host, saved with the fixture's key and its host key as ssh-keygen prints it.
algorithm=$(cut -d' ' -f1 "$host_key_pub")
fingerprint=$(ssh-keygen -lf "$host_key_pub" | cut -d' ' -f2)
params=$(jq -n --arg address "$ssh_host" --argjson port "$ssh_port" --arg user "$ssh_user" \
  --rawfile key "$ssh_key" --arg socket "$socket" --arg algorithm "$algorithm" --arg fingerprint "$fingerprint" \
  '{params: {label: "bench", icon: "server", connectionType: "ssh", address: $address, port: $port,
             username: $user, authType: "key", credential: $key, socketPath: $socket,
             hostKeyAlgorithm: $algorithm, hostKeyFingerprint: $fingerprint}, confirm: false}')
call() { # procedure body [host]
  curl -s --fail-with-body -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    ${3:+-H "X-Kestrelyn-Host: $3"} --data "$2" "http://127.0.0.1:$port/v1/call/$1"
}
ssh_id=$(call host_create "$params" | jq -r .id)
body='{"params":{"all":true},"confirm":false}'

# Warm-up: builds the forward and checks that both hosts list the same containers.
local_count=$(call list_container "$body" LOCALHOST | jq length)
ssh_count=$(call list_container "$body" "$ssh_id" | jq length)
if [ "$local_count" != "$ssh_count" ]; then
  echo "the local socket listed $local_count containers, the SSH host $ssh_count" >&2
  exit 1
fi

# `calls` requests on one connection; the mean wall time per call in microseconds.
mean_us() { # host
  local config=$data/curl-$1.cfg
  : >"$config"
  for i in $(seq "$calls"); do
    [ "$i" -gt 1 ] && echo next >>"$config"
    cat >>"$config" <<CFG
url = "http://127.0.0.1:$port/v1/call/list_container"
header = "Authorization: Bearer $token"
header = "Content-Type: application/json"
header = "X-Kestrelyn-Host: $1"
data = "$(printf '%s' "$body" | sed 's/"/\\"/g')"
output = "/dev/null"
fail
silent
CFG
  done
  local start end
  start=$(date +%s%N)
  curl -K "$config"
  end=$(date +%s%N)
  echo $(((end - start) / 1000 / calls))
}

local_us=$(mean_us LOCALHOST)
ssh_us=$(mean_us "$ssh_id")
echo "containers listed:   $local_count"
echo "local socket:        ${local_us} us per list_container"
echo "SSH host (forward):  ${ssh_us} us per list_container"
awk -v s="$ssh_us" -v l="$local_us" 'BEGIN { printf "ratio SSH / local:   %.2f (target < 3)\n", s / l }'
