# Sourced by scripts/kestrelyn (not run): whether the user already has a container engine of
# their own, in which case the demo engine must never be started beside it.

engine_answers() {
  [ -S "$1" ] || return 1
  # An engine this user may not use is still an engine: never start a second one beside it.
  [ -w "$1" ] || return 0
  curl -sf --max-time 5 --unix-socket "$1" http://localhost/_ping >/dev/null 2>&1
}

# A host id other than LOCALHOST names a saved host: one the user set up themselves.
is_other_host() { [ "$1" != LOCALHOST ]; }

# DOCKER_HOST counts when it reaches an engine: a socket or loopback port that answers, or an
# address on another machine (which cannot be checked from here without leaving it).
docker_host_is_own() {
  local value=$1 address host
  case $value in
    unix://*) engine_answers "${value#unix://}" ;;
    tcp://* | http://* | https://* | ssh://*)
      address=${value#*://}
      address=${address%%/*}
      host=${address##*@}
      case $host in
        \[*\]*) host=${host%%]*}; host=${host#[} ;;
        *) host=${host%%:*} ;;
      esac
      case $host in
        localhost | 127.* | ::1)
          [ "${value%%://*}" = ssh ] && return 1
          curl -sf --max-time 5 "http://$address/_ping" >/dev/null 2>&1
          ;;
        *) return 0 ;;
      esac
      ;;
    *) return 1 ;;
  esac
}

# What the user already has: an engine that answers on the usual sockets or through DOCKER_HOST,
# settings of their own for the local engine, or a host other than this machine chosen for the
# client (--host, KESTRELYN_HOST, the sticky host).
has_own_engine() {
  local socket
  for socket in /var/run/docker.sock "${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/podman/podman.sock}" /run/podman/podman.sock; do
    [ -n "$socket" ] && engine_answers "$socket" && return 0
  done
  [ -n "${DOCKER_HOST:-}" ] && docker_host_is_own "$DOCKER_HOST" && return 0
  [ -n "${KESTRELYN_HOST:-}" ] && is_other_host "$KESTRELYN_HOST" && return 0
  while [ $# -gt 0 ]; do
    case $1 in
      --host) [ $# -ge 2 ] && is_other_host "$2" && return 0; shift ;;
      --host=*) is_other_host "${1#--host=}" && return 0 ;;
      --) break ;;
    esac
    shift
  done
  local data=${XDG_CONFIG_HOME:-$HOME/.config}/app.kestrelyn
  if [ -s "$data/persist.json" ] &&
    jq -e '(.persist // {}) | (.dockerSocketPath // .tcpAddress // null) != null or ((.localConnectionType // "socket") != "socket")' \
      "$data/persist.json" >/dev/null 2>&1; then
    return 0
  fi
  if [ -s "$data/kestrelyn-cli.json" ] &&
    jq -e '.stickyHost != null and .stickyHost != "LOCALHOST"' "$data/kestrelyn-cli.json" >/dev/null 2>&1; then
    return 0
  fi
  return 1
}
