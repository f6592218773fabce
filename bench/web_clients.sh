#!/usr/bin/env bash
# The web viewer against clients that leave, idle or hold connections open:
#  1. 64 clients ask for the detail page of a commit with a large diff
#     (SIZE_MB) and disconnect after half a second: git children still at
#     work for them 2 s later.
#  2. 600 connections that send half a request header and stop: sockets
#     vorl still holds after its header deadline (30 s) has passed.
#  3. vorl started under `ulimit -n 1024` and 5,000 connections that send
#     nothing: how many health checks and list pages, asked for throughout,
#     were answered and the slowest answer; descriptors vorl holds at the
#     worst moment.
# Each probe ends with vorl's descriptors, threads and children against the
# figures before it. The peer is nginx holding the same 5,000 connections
# in the same run (its answered health checks).
#
# Usage: bench/web_clients.sh
# Environment: VORL_BENCH_BUILD  build directory (default build-bench, Release)
#              SIZE_MB           size of the big diff in MB (default 40)
set -euo pipefail

size_mb=${SIZE_MB:-40}
. "$(dirname "$0")/lib.sh"
bench_build
bench_workdir web-clients-bench
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

repo=$work/repo
bench_big_commit "$repo" "$size_mb"

start_vorl() { # port [ulimit]
  if [ -n "${2:-}" ]; then
    (ulimit -n "$2" && exec "$vorl" web --repo "$repo" --addr "127.0.0.1:$1") >"$work/web.out" 2>&1 &
  else
    "$vorl" web --repo "$repo" --addr "127.0.0.1:$1" >"$work/web.out" 2>&1 &
  fi
  vpid=$!
  pids+=("$vpid")
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$1/healthz" && break; sleep 0.05; done
}
stop_vorl() { kill "$vpid"; wait "$vpid" 2>/dev/null || true; }
snapshot() {
  echo "$(ls "/proc/$vpid/fd" | wc -l) fds, $(ls "/proc/$vpid/task" | wc -l) threads, $(cat /proc/"$vpid"/task/*/children | wc -w) children"
}
children() { cat /proc/"$vpid"/task/*/children | wc -w; }

echo "1. 64 clients leave a $size_mb MB detail page after 0.5 s"
port=$(bench_free_port)
start_vorl "$port"
curl -sf -o /dev/null "http://127.0.0.1:$port/?all=1"
before=$(snapshot)
for _ in $(seq 64); do curl -s -o /dev/null --max-time 0.5 "http://127.0.0.1:$port/commit/$sha" & done
sleep 0.4
echo "   git children while the clients wait: $(children)"
wait $(jobs -p | grep -v "^$vpid$") 2>/dev/null || true
sleep 2
echo "   git children 2 s after they left:     $(children)"
sleep 1
echo "   before: $before"
echo "   after:  $(snapshot)"
stop_vorl

echo "2. 600 connections stop halfway through their request header"
port=$(bench_free_port)
start_vorl "$port"
before=$(snapshot)
python3 - "$port" "$vpid" <<'PY'
import os, socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
fds = lambda: len(os.listdir(f"/proc/{pid}/fd"))
socks = []
for _ in range(600):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: loc")
    socks.append(s)
time.sleep(1)
print(f"   vorl descriptors with 600 half requests: {fds()}")
time.sleep(31)
print(f"   vorl descriptors 32 s later:             {fds()}")
closed = 0
for s in socks:
    s.setblocking(False)
    try:
        closed += s.recv(1) == b""
    except BlockingIOError:
        pass
print(f"   connections the server closed:           {closed}/600")
PY
echo "   before: $before"
echo "   after:  $(snapshot)"
stop_vorl

echo "3. 5,000 silent connections, vorl under ulimit -n 1024, health check and list page throughout"
port=$(bench_free_port)
start_vorl "$port" 1024
before=$(snapshot)
nport=$(bench_free_port)
mkdir -p "$work/www" "$work/nginx"
echo ok >"$work/www/healthz"
chmod -R a+rX "$work/www"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nport; root $work/www; }
}
CONF
(ulimit -n 1024 && exec nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;') 2>"$work/nginx/start.log" &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nport/healthz" && break; sleep 0.05; done
python3 - "$port" "$vpid" "$nport" <<'PY'
import os, resource, socket, sys, threading, time, urllib.request
port, pid, nport = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def flood(p, n, out):
    for _ in range(n):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", p))
            out.append(s)
        except OSError:
            break

def probe(p, paths, stop, res):
    while not stop.is_set():
        for path in paths:
            t = time.monotonic()
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{p}{path}", timeout=10) as r:
                    ok = r.status == 200
            except Exception:
                ok = False
            res.append((path, ok, time.monotonic() - t))
        time.sleep(0.1)

for name, p, paths in (("vorl", port, ["/healthz", "/"]), ("nginx", nport, ["/healthz"])):
    socks, res, stop = [], [], threading.Event()
    th = threading.Thread(target=probe, args=(p, paths, stop, res))
    th.start()
    flood(p, 5000, socks)
    worst_fds = 0
    for _ in range(50):
        time.sleep(0.1)
        if name == "vorl":
            worst_fds = max(worst_fds, len(os.listdir(f"/proc/{pid}/fd")))
    stop.set()
    th.join()
    for path in paths:
        rs = [r for r in res if r[0] == path]
        ok = sum(r[1] for r in rs)
        worst = max((r[2] for r in rs), default=0)
        print(f"   {name:5} {path:9} answered {ok}/{len(rs)}, slowest {worst:.3f} s")
    if name == "vorl":
        print(f"   vorl descriptors at most: {worst_fds} (limit 1024)")
    for s in socks:
        s.close()
PY
sleep 2
echo "   before: $before"
echo "   after:  $(snapshot)"
