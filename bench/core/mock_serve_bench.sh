#!/usr/bin/env bash
# Mock server against nginx, both pinned to one core (run by hand, not in CI). Needs wrk and nginx
# (apt-get install wrk nginx) and the built korvane_mock_serve (build folder as $1, default build/default):
#   cmake --build --preset default --target korvane_mock_serve && bench/core/mock_serve_bench.sh [build dir] [core] [rounds]
# Serves the same ~1 KB JSON from one example route and from one static file with the same
# content type, then runs wrk from other cores at 1 and 64 connections, alternating mock, the
# mock with a traffic forwarder (as the application runs it), and nginx, `rounds` times. Prints
# the median requests/s and p99 of each and the ratios to nginx.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build/default}
core=${2:-1}
rounds=${3:-5}
duration=${DURATION:-5s}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# wrk runs on cores other than the server's.
cpus=$(nproc)
load=$(seq 0 $((cpus - 1)) | grep -vx "$core" | head -4 | paste -sd,)

serve="$build/bench/korvane_mock_serve"
[ -x "$serve" ] || { echo "$serve is missing: cmake --build <build folder> --target korvane_mock_serve" >&2; exit 1; }

# About 1 KB of JSON.
body='{"id":42,"name":"Ada Lovelace","email":"ada@example.com","tags":["a","b","c"],"items":['
for i in $(seq 1 14); do body+="{\"n\":$i,\"label\":\"item number $i\",\"ok\":true},"; done
body+='{"n":0,"label":"last","ok":false}]}'
mkdir -p "$work/coll" "$work/www/users"
printf 'name: Bench\n' > "$work/coll/collection.yaml"
printf "name: Get user\nmethod: GET\nurl: /users/1\nexamples:\n- name: ok\n  status: 200\n  headers:\n    content-type: application/json\n  body: '%s'\n" "$body" > "$work/coll/user.yaml"
printf '%s' "$body" > "$work/www/users/1"
chmod -R a+rX "$work"

start_mock() {  # $1: name, $2: extra flag; sets ${1}_port
  taskset -c "$core" "$serve" "$work/coll" 0 $2 > "$work/$1.port" & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.1; done
  eval "${1}_port=\$(cat \"\$work/$1.port\")"
}
start_mock mock ""
start_mock app "--forward"

nginx_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
taskset -c "$core" nginx -c "$work/nginx.conf" -g 'daemon off;' & pids+=($!)
sleep 0.5
for port in "$mock_port" "$app_port" "$nginx_port"; do
  curl -sf "http://127.0.0.1:$port/users/1" > /dev/null || { echo "port $port does not answer 200" >&2; exit 1; }
done

# One wrk run: prints requests/s and p99 in milliseconds.
run() {  # $1 port, $2 connections
  taskset -c "$load" wrk -t"$(( $2 < 4 ? $2 : 4 ))" -c"$2" -d"$duration" --latency "http://127.0.0.1:$1/users/1" > "$work/wrk.out"
  awk '/Requests\/sec/{rps=$2}
       / 99%/{v=$2; u=v; sub(/[0-9.]+/,"",u); sub(/[a-z]+$/,"",v);
              p99=(u=="us"?v/1000:(u=="s"?v*1000:v))}
       END{printf "%s %.3f\n", rps, p99}' "$work/wrk.out"
}
median() { sort -g | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

echo "server core $core, wrk cores $load, $rounds rounds of $duration"
for conns in 1 64; do
  : > "$work/mock.txt"; : > "$work/app.txt"; : > "$work/nginx.txt"
  for _ in $(seq "$rounds"); do
    run "$mock_port" "$conns" >> "$work/mock.txt"
    run "$app_port" "$conns" >> "$work/app.txt"
    run "$nginx_port" "$conns" >> "$work/nginx.txt"
  done
  for name in mock app nginx; do
    eval "${name}_rps=\$(cut -d' ' -f1 \"\$work/$name.txt\" | median)"
    eval "${name}_p99=\$(cut -d' ' -f2 \"\$work/$name.txt\" | median)"
    eval "${name}_worst=\$(cut -d' ' -f2 \"\$work/$name.txt\" | sort -g | tail -1)"
  done
  printf '%3s conns  mock %9.0f req/s p99 %7.2f ms (worst %7.2f) | app %9.0f req/s p99 %7.2f ms (worst %7.2f) | nginx %9.0f req/s p99 %7.2f ms (worst %7.2f)\n' \
    "$conns" "$mock_rps" "$mock_p99" "$mock_worst" "$app_rps" "$app_p99" "$app_worst" "$nginx_rps" "$nginx_p99" "$nginx_worst"
  awk -v m="$mock_rps" -v a="$app_rps" -v n="$nginx_rps" -v mp="$mock_p99" -v ap="$app_p99" -v np="$nginx_p99" \
    'BEGIN{printf "          ratio to nginx: mock %.2fx (p99 %.2fx), app %.2fx (p99 %.2fx)\n", m/n, mp/np, a/n, ap/np}'
done
