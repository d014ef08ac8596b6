# Shared by the bench scripts (sourced, not run): fixture settings and a daemon of our own.

# The named variable's value from the environment, else from the fixtures' env file
# (KESTRELYN_TEST_FIXTURES_ENV); empty when neither has it.
fixture_var() {
  local name=$1
  if [ -z "${!name:-}" ] && [ -n "${KESTRELYN_TEST_FIXTURES_ENV:-}" ]; then
    sed -n "s/^$name=//p" "$KESTRELYN_TEST_FIXTURES_ENV"
  else
    printf '%s' "${!name:-}"
  fi
}

# Starts DAEMON with DATA_DIR as its data folder and waits for it to announce itself; sets
# daemon_pid, port and token. Exits the script when it does not come up.
daemon_pid=
start_daemon() {
  local daemon=$1 data_dir=$2 discovery=$2/daemon-ipc.json
  KESTRELYN_APP_DATA_DIR=$data_dir KESTRELYN_DAEMON_IDLE_TIMEOUT_MS=600000 \
    KESTRELYN_DAEMON_DISABLE_SAMPLING=1 "$daemon" >"$data_dir/daemon.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 100); do
    [ -s "$discovery" ] && break
    sleep 0.1
  done
  [ -s "$discovery" ] || { echo "the daemon did not announce itself:" >&2; cat "$data_dir/daemon.log" >&2; exit 1; }
  port=$(jq -r .port "$discovery")
  token=$(jq -r .token "$discovery")
}

# Stops the daemon start_daemon started, if any; for cleanup traps.
stop_daemon() {
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
}
