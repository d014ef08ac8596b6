#!/usr/bin/env bash
# What a local user without the token can cost the daemon. Two runs against a daemon of our own:
#   1. 20,000 silent connections held open: the time a ping with the token takes while they are
#      held (they make room for it: target under the head time limit, 10 s; in practice at
#      once), and after they are closed (target: at once);
#   2. 30 connections without the token, each sending a 16 MiB body and holding: the daemon's
#      resident set against idle (target: within 50 MB).
# Prints one line per figure and exits non-zero when a target is missed.
#
# Usage: bench/http_flood.sh [DAEMON_BINARY]
#   FLOOD_CONNECTIONS   silent connections (default 20000); this script raises its own
#                       descriptor limit to fit them, which needs root or a high hard limit
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
daemon=${1:-$here/../build/release/bin/kestrelyn-daemon}
connections=${FLOOD_CONNECTIONS:-20000}

command -v jq >/dev/null || { echo "jq is not installed (apt-get install jq)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 2; }
[ -x "$daemon" ] || { echo "no daemon binary at $daemon" >&2; exit 2; }

data_dir=$(mktemp -d)
cleanup() {
  stop_daemon
  rm -rf "$data_dir"
}
trap cleanup EXIT

start_daemon "$daemon" "$data_dir"

python3 - "$port" "$token" "$daemon_pid" "$connections" <<'PY'
import resource, socket, sys, time

port, token, pid, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
failed = False

def rss_mb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

def ping_seconds():
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET /_ipc/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
                  "Connection: close\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 200"):
        raise SystemExit(f"ping answered {answer[:40]!r}")
    return time.monotonic() - started

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
wanted = count + 256
if soft < wanted:
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(hard, wanted)))
    except (ValueError, OSError):
        # Without the right to raise the hard limit, hold as many as it allows.
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        count = hard - 256
        print(f"descriptor limit {hard}: holding {count} silent connections")

idle = rss_mb()
silent = []
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    silent.append(s)
held = ping_seconds()
print(f"ping with {count} silent connections held: {held * 1000:.1f} ms")
failed |= held > 10
for s in silent:
    s.close()
after = ping_seconds()
print(f"ping after they closed: {after * 1000:.1f} ms")
failed |= after > 1

body = 16 * 1024 * 1024
uploads = []
for _ in range(30):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"POST /v1/call/list_container HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              f"Content-Length: {body}\r\n\r\n".encode())
    s.setblocking(False)
    uploads.append(s)
chunk = b"x" * 65536
deadline = time.monotonic() + 5
while time.monotonic() < deadline:
    sent = 0
    for s in uploads:
        try:
            sent += s.send(chunk)
        except (BlockingIOError, OSError):
            pass
    if sent == 0:
        break
loaded = rss_mb()
print(f"resident set idle {idle:.1f} MB, with 30 unauthenticated 16 MiB uploads {loaded:.1f} MB")
failed |= loaded - idle > 50
for s in uploads:
    s.close()
sys.exit(1 if failed else 0)
PY
