#!/usr/bin/env bash
# What the README's first command costs once the checkout is built: the mean wall time of
# `scripts/kestrelyn ARGS` over warm runs, against the client alone running the same command
# with the same settings.
#
# Target: a warm `scripts/kestrelyn container list` returns in well under 0.3 s (the package
# check, the build check and the demo engine check must all be no-ops when nothing changed).
#
# Usage: bench/script_start_bench.sh [ARGS...]      (default: container list)
#   BENCH_RUNS  runs of each (default 20)
# The first run builds and starts what is missing (the demo engine included) and is not timed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${BENCH_RUNS:-20}
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(container list)

"$root/scripts/kestrelyn" "${args[@]}" >/dev/null

mean_seconds() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.3f", ns / n / 1e9 }'
}

script=$(mean_seconds "$root/scripts/kestrelyn" "${args[@]}")
# The client alone, with the settings the script chose: the demo's folder when it used the demo.
demo_config=${XDG_CACHE_HOME:-$HOME/.cache}/kestrelyn-demo/config
client_env=()
if "$root/scripts/kestrelyn" "${args[@]}" 2>&1 >/dev/null | grep -q "using the demo engine"; then
  client_env=(env XDG_CONFIG_HOME="$demo_config")
fi
client=$(mean_seconds "${client_env[@]}" "$root/build/release/bin/kestrelyn" "${args[@]}")

echo "scripts/kestrelyn ${args[*]}: ${script} s per call (the client alone: ${client} s), target < 0.3 s"
awk -v s="$script" 'BEGIN { exit !(s < 0.3) }'
