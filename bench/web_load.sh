#!/usr/bin/env bash
# The web viewer under load: wrk with 32 connections for 20 s each against
# vorl web's /static/style.css and /healthz, and against nginx serving the
# same stylesheet from its own configuration on another loopback port, in the
# same run. Prints requests per second side by side, the errors wrk saw, and
# vorl's open descriptors, threads and child processes before and after.
#
# Usage: bench/web_load.sh
# Environment: VORL_BENCH_BUILD  build directory (default build-bench, Release)
#              DURATION          seconds per wrk run (default 20)
#              CONNECTIONS       wrk connections (default 32)
set -euo pipefail

duration=${DURATION:-20}
conns=${CONNECTIONS:-32}
. "$(dirname "$0")/lib.sh"
src=$bench_root
bench_build
bench_workdir web-load-bench
chmod 755 "$work"
vpid=
npid=
cleanup() {
  for p in $vpid $npid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/nginx"
repo=$work/repo
git init -q -b main "$repo"
git -C "$repo" -c user.name=B -c user.email=b@example.com commit -q --allow-empty -m one

vport=$(bench_free_port)
nport=$(bench_free_port)

"$vorl" web --repo "$repo" --addr "127.0.0.1:$vport" >"$work/web.out" 2>&1 &
vpid=$!

cp "$src/src/web/static/style.css" "$work/www/style.css"
chmod 644 "$work/www/style.css"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/css css; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' 2>"$work/nginx/start.log" &
npid=$!

for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$vport/healthz" >/dev/null && curl -sf "http://127.0.0.1:$nport/style.css" >/dev/null && break
  sleep 0.05
done
cmp -s <(curl -sf "http://127.0.0.1:$vport/static/style.css") <(curl -sf "http://127.0.0.1:$nport/style.css") ||
  { echo "the two servers do not serve the same stylesheet" >&2; exit 1; }

snapshot() {
  local fds threads children
  fds=$(ls "/proc/$vpid/fd" | wc -l)
  threads=$(ls "/proc/$vpid/task" | wc -l)
  children=$(cat /proc/"$vpid"/task/*/children | wc -w)
  echo "$fds fds, $threads threads, $children children"
}
# A few page loads first, so that the worker threads exist and git has run.
for _ in 1 2 3; do curl -sf -o /dev/null "http://127.0.0.1:$vport/?all=1"; done
before=$(snapshot)

run() { # name url
  local out rps errs non2xx
  out=$(wrk -t2 -c"$conns" -d"${duration}s" --latency "$2")
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  errs=$(awk '/Socket errors/ {gsub(",", ""); print $4+$6+$8+$10}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  printf '%-34s %10s req/s  p50 %-8s socket errors %s  non-2xx %s\n' "$1" "$rps" "$p50" "${errs:-0}" "${non2xx:-0}"
  echo "$rps" >"$work/rps.$3"
}
echo "wrk: $conns connections, ${duration}s each, 2 threads"
run "vorl web /static/style.css" "http://127.0.0.1:$vport/static/style.css" css
run "vorl web /healthz" "http://127.0.0.1:$vport/healthz" health
run "nginx /style.css" "http://127.0.0.1:$nport/style.css" nginx
python3 - "$(cat "$work/rps.css")" "$(cat "$work/rps.health")" "$(cat "$work/rps.nginx")" <<'PY'
import sys
css, health, nginx = map(float, sys.argv[1:])
print(f"stylesheet: vorl/nginx = {css / nginx:.2f}   healthz: vorl/nginx = {health / nginx:.2f}   (at least 0.50 wanted)")
PY

sleep 1
after=$(snapshot)
echo "vorl before load: $before"
echo "vorl after load:  $after"
[ "$before" = "$after" ] && echo "no leaked descriptors, threads or children" || echo "LEAK: counts differ"
