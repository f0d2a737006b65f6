#!/usr/bin/env bash
# The mock server against nginx (the floor) on the same machine, run by hand. Needs wrk and nginx
# (apt-get install wrk nginx) and the built korvane_mock_serve (build folder as $1, default
# build/default):
#   cmake --build --preset default --target korvane_mock_serve && bench/core/mock_serve_bench.sh
# Prints requests/s and p99 latency for GET of one example route and of one static file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build/default}
serve="$build/bench/korvane_mock_serve"
[ -x "$serve" ] || { echo "$serve is missing: cmake --build <build folder> --target korvane_mock_serve" >&2; exit 1; }
work=$(mktemp -d)
mock_pid=; nginx_pid=
trap 'kill $mock_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT

body='{"id":42,"name":"Ada Lovelace","email":"ada@example.com","tags":["a","b","c"]}'
mkdir -p "$work/coll" "$work/www"
printf 'name: Bench\n' > "$work/coll/collection.yaml"
printf "name: Get user\nmethod: GET\nurl: /users/1\nexamples:\n- name: ok\n  status: 200\n  headers:\n    content-type: application/json\n  body: '%s'\n" "$body" > "$work/coll/user.yaml"
mkdir -p "$work/www/users"; printf '%s' "$body" > "$work/www/users/1"

"$serve" "$work/coll" > "$work/port" & mock_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
mock_port=$(cat "$work/port")

# nginx's workers run as another user: let them read the files.
chmod -R a+rX "$work"
curl -sf "http://127.0.0.1:$mock_port/users/1" > /dev/null || { echo "mock does not answer 200" >&2; exit 1; }
nginx_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' & nginx_pid=$!
sleep 0.5
curl -sf "http://127.0.0.1:$nginx_port/users/1" > /dev/null || { echo "nginx does not answer 200" >&2; exit 1; }

run() { wrk -t4 -c64 -d10s --latency "$1" > "$work/wrk.out"; cat "$work/wrk.out" >&2
  awk '/Requests\/sec/{rps=$2} / 99%/{p99=$2} END{print rps, p99}' "$work/wrk.out"; }
echo "== mock"; mock=$(run "http://127.0.0.1:$mock_port/users/1")
echo "== nginx"; ngx=$(run "http://127.0.0.1:$nginx_port/users/1")
echo "mock req/s p99: $mock"
echo "nginx req/s p99: $ngx"
