# shellcheck shell=bash
# Shared by fixtures-start, fixtures-stop and demo: how a private fixture is started,
# recorded and stopped. Sourced, never run.
#
# Every fixture lives in its own folder F under the fixtures folder and leaves there:
#   F/pid   the pid of its main process (started with setsid, so it outlives our shell)
#   F/log   its output
# A process is only ever stopped through F/pid, and only when its command line still names
# F's parent folder: a pid reused by an unrelated process is left alone.

fixture_note() { printf 'fixtures: %s\n' "$*" >&2; }

# The docker command-line tool of the engine we start: Debian's, whose version matches it.
fixture_docker_cli() {
  local candidate
  for candidate in /usr/bin/docker /usr/local/bin/docker; do
    [ -x "$candidate" ] && { printf '%s\n' "$candidate"; return 0; }
  done
  command -v docker
}

# A TCP port on 127.0.0.1 that nothing listens on, starting at a random point below the
# kernel's ephemeral range (so no outgoing connection takes it meanwhile) and moving to the
# next one when taken.
fixture_free_port() {
  local low=20000 high=32768 tries=0 listening port
  read -r high _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$high" -gt $((low + 1000)) ] 2>/dev/null || { low=40000; high=60000; }
  port=$((low + RANDOM % (high - low - 200)))
  listening=$(ss -Hltn 2>/dev/null | awk '{print $4}' | sed -E 's/.*:([0-9]+)$/\1/' | sort -u)
  while [ $tries -lt 200 ]; do
    if ! grep -qx "$port" <<<"$listening" && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      if ! grep -qx "$port" "${FIXTURE_CLAIMED_PORTS:-/dev/null}" 2>/dev/null; then
        [ -n "${FIXTURE_CLAIMED_PORTS:-}" ] && echo "$port" >>"$FIXTURE_CLAIMED_PORTS"
        printf '%s\n' "$port"
        return 0
      fi
    fi
    port=$((port + 1))
    tries=$((tries + 1))
  done
  return 1
}

# Runs "$@" in a new session with output to F/log and records its pid in F/pid.
fixture_spawn() {
  local folder=$1
  shift
  setsid "$@" </dev/null >>"$folder/log" 2>&1 9>&- &
  echo $! >"$folder/pid"
}

# True while the recorded process of folder F is alive and still ours.
fixture_alive() {
  local folder=$1 pid owner
  [ -s "$folder/pid" ] || return 1
  pid=$(<"$folder/pid")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  owner=$(dirname "$folder")
  # Read whole before matching: with pipefail, `tr | grep -q` fails whenever grep stops first.
  local cmdline
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  [[ $cmdline == *"$owner"* ]]
}

# True while the recorded process of folder F exists and has not ended. Unlike fixture_alive it
# does not read the command line, which is briefly empty while the process replaces itself
# (setsid becoming the fixture's program): for a process we have just started, that read could
# take a start for a death.
fixture_running() {
  local folder=$1 pid state
  [ -s "$folder/pid" ] || return 1
  pid=$(<"$folder/pid")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Waits up to $2 seconds for "$3..." to succeed while the fixture of folder $1 runs.
fixture_wait_for() {
  local folder=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    "$@" >/dev/null 2>&1 && return 0
    fixture_running "$folder" || return 1
    sleep 0.2
  done
  return 1
}

# Stops the recorded process of folder F: TERM, up to $2 seconds (default 20), then KILL.
fixture_stop_process() {
  local folder=$1 grace=${2:-20} pid
  fixture_alive "$folder" || { rm -f "$folder/pid"; return 0; }
  pid=$(<"$folder/pid")
  kill -TERM "$pid" 2>/dev/null || true
  local deadline=$((SECONDS + grace))
  while fixture_alive "$folder" && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if fixture_alive "$folder"; then
    fixture_note "$(basename "$folder") did not stop within ${grace}s; killing pid $pid"
    kill -KILL "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 10))
    while fixture_alive "$folder" && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  fi
  rm -f "$folder/pid"
}

# Prints the last lines of a fixture's log, for a failed start.
fixture_log_tail() {
  local folder=$1
  [ -f "$folder/log" ] || return 0
  echo "---- last lines of $folder/log ----" >&2
  tail -n 40 "$folder/log" >&2
  echo "----" >&2
}

# A bridge name and a private /16 that no interface or route on this machine uses yet.
# The engine's default bridge takes the first /24 of it, its user networks the rest.
fixture_pick_subnet() {
  local used octet tries=0
  used=$( { ip -4 route show table all 2>/dev/null; ip -4 addr 2>/dev/null; } | grep -oE '\b10\.[0-9]+\.' | sort -u || true)
  octet=$((128 + RANDOM % 120))
  while [ $tries -lt 120 ]; do
    if ! grep -qx "10\.$octet\." <<<"$used"; then
      printf '%s\n' "$octet"
      return 0
    fi
    octet=$((128 + (octet - 127) % 120))
    tries=$((tries + 1))
  done
  return 1
}

# Starts a private Docker Engine in folder F (created here): own data root, exec root, socket,
# pid file, configuration file and bridge. $2 is an optional loopback TCP port.
# Leaves F/sock (socket path) and F/bridge (the bridge it created).
fixture_start_engine() {
  local folder=$1 tcp_port=${2:-}
  mkdir -p "$folder/data" "$folder/exec" "$folder/cli-config"
  echo '{}' >"$folder/daemon.json"
  local octet bridge
  octet=$(fixture_pick_subnet) || { fixture_note "no free private subnet for the engine's bridge"; return 1; }
  bridge="kst$(printf '%05d' $((RANDOM % 100000)))$octet"
  while ip link show "$bridge" >/dev/null 2>&1; do bridge="kst$(printf '%05d' $((RANDOM % 100000)))$octet"; done
  ip link add name "$bridge" type bridge || return 1
  echo "$bridge" >"$folder/bridge"
  ip addr add "10.$octet.0.1/24" dev "$bridge" || return 1
  ip link set "$bridge" up || return 1
  local hosts=(-H "unix://$folder/docker.sock")
  [ -n "$tcp_port" ] && hosts+=(-H "tcp://127.0.0.1:$tcp_port")
  fixture_spawn "$folder" dockerd \
    --config-file "$folder/daemon.json" \
    --data-root "$folder/data" --exec-root "$folder/exec" --pidfile "$folder/docker.pid" \
    "${hosts[@]}" \
    --bridge "$bridge" --default-address-pool "base=10.$octet.0.0/16,size=24" \
    --iptables=false --ip-masq=false --shutdown-timeout 5 --log-level warn
  echo "$folder/docker.sock" >"$folder/sock"
  if ! fixture_wait_for "$folder" 90 curl -sf --unix-socket "$folder/docker.sock" http://localhost/_ping; then
    fixture_note "the private engine did not answer on $folder/docker.sock"
    return 1
  fi
}

# Builds DIR/busybox.tar once: a root filesystem of Debian's static busybox with every applet
# linked under /bin, the content of the test image.
fixture_busybox_tar() {
  local folder=$1 rootfs applet
  [ -s "$folder/busybox.tar" ] && return 0
  rootfs=$(mktemp -d "$folder/rootfs.XXXXXX")
  mkdir -p "$rootfs"/{bin,etc,tmp,root,proc,sys,dev,var,home}
  chmod 1777 "$rootfs/tmp"
  cp /bin/busybox "$rootfs/bin/busybox"
  for applet in $("$rootfs/bin/busybox" --list); do
    [ "$applet" = busybox ] || ln -sf busybox "$rootfs/bin/$applet"
  done
  printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/home:/bin/false\n' >"$rootfs/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$rootfs/etc/group"
  tar -C "$rootfs" --numeric-owner --owner=0 --group=0 -cf "$folder/busybox.tar.part" . &&
    mv "$folder/busybox.tar.part" "$folder/busybox.tar"
  local rc=$?
  rm -rf "$rootfs"
  return $rc
}

# Imports the busybox test image into the engine of folder F, under all its names.
fixture_engine_image() {
  local folder=$1 cli
  cli=$(fixture_docker_cli)
  fixture_busybox_tar "$folder" || return 1
  local cmd=(env DOCKER_CONFIG="$folder/cli-config" DOCKER_HOST="unix://$folder/docker.sock" "$cli")
  "${cmd[@]}" import -c 'CMD ["/bin/sh"]' -c 'ENV PATH=/bin' "$folder/busybox.tar" kestrelyn-test/busybox:latest >/dev/null &&
    "${cmd[@]}" tag kestrelyn-test/busybox:latest busybox:latest &&
    "${cmd[@]}" tag kestrelyn-test/busybox:latest alpine:latest
}

# Stops the engine of folder F, then whatever of its runtime outlived it, then its bridge.
fixture_stop_engine() {
  local folder=$1
  [ -d "$folder" ] || return 0
  fixture_stop_process "$folder" 30
  # Container shims run in their own sessions; normally the engine stops them, but a
  # killed engine leaves them. They are ours when their command line names our exec root.
  local proc cmdline
  for proc in /proc/[0-9]*; do
    cmdline=$(tr '\0' ' ' 2>/dev/null <"$proc/cmdline") || continue
    if [[ $cmdline == *"$folder/exec"* ]]; then
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  # Mounts left by a killed engine would make the folder impossible to remove.
  local mount
  { awk '{print $2}' /proc/self/mounts | grep -F -- "$folder/" | sort -r || true; } | while read -r mount; do
    umount -l "$mount" 2>/dev/null || true
  done
  if [ -s "$folder/bridge" ]; then
    ip link del "$(<"$folder/bridge")" 2>/dev/null || true
    rm -f "$folder/bridge"
  fi
}
