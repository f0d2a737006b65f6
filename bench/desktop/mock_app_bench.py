"""The mock server as the app runs it, beside nginx on the same core (mock_app_bench.sh runs it).

Opens a collection whose one request has an example of about 1 KB of JSON, pins the app and its
web process to one core, starts the mock server with the mock panel's Start button and leaves the
panel showing the traffic. nginx, one worker on the same core, serves the same body with the same
content type; so does the mock server alone (korvane_mock_serve --forward, the floor of the app's
own path), on the same core too. wrk runs from other cores at 1 and 64 connections, the three
taking turns, `rounds` times. Printed per side: the median requests/s and p99, and the largest max latency (a
stall shows there); for the app also the newest traffic record the page took, the rows it showed
and the longest the page's event loop was held up while loaded.

Usage: mock_app_bench.py <korvane_desktop> <korvane_mock_serve> <core> <rounds> <work folder>
"""

import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tests", "e2e"))
import e2e  # noqa: E402
import page  # noqa: E402
from page import STORE  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_response_bench import app_processes  # noqa: E402

DURATION = os.environ.get("DURATION", "5s")

# About 1 KB of JSON, as bench/core/mock_serve_bench.sh serves it.
BODY = ('{"id":42,"name":"Ada Lovelace","email":"ada@example.com","tags":["a","b","c"],"items":['
        + "".join(f'{{"n":{i},"label":"item number {i}","ok":true}},' for i in range(1, 15))
        + '{"n":0,"label":"last","ok":false}]}')

# How long the page's event loop was held up at the most since the last reset: a timer due every
# 10 ms notes how late it runs.
LAG_PROBE = """
const probe = window.__benchLag || (window.__benchLag = { max: 0, last: performance.now() });
if (!probe.timer) probe.timer = setInterval(() => {
  const now = performance.now();
  probe.max = Math.max(probe.max, now - probe.last - 10);
  probe.last = now;
}, 10);
"""
LAG_RESET = "window.__benchLag.max = 0; window.__benchLag.last = performance.now();"
PAGE_READ = f"""
const store = {STORE};
return {{ lag: window.__benchLag.max, newest: store.mockEvents.length ? store.mockEvents[0].id : 0,
         rows: document.querySelectorAll('.mock-event').length }};
"""


def collection(root):
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "collection.yaml"), "w") as f:
        f.write("name: Bench\n")
    with open(os.path.join(root, "user.yaml"), "w") as f:
        f.write("name: Get user\nmethod: GET\nurl: /users/1\nexamples:\n- name: ok\n  status: 200\n  headers:\n"
                f"    content-type: application/json\n  body: '{BODY}'\n")


def start_nginx(work, core):
    www = os.path.join(work, "www", "users")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "1"), "w") as f:
        f.write(BODY)
    # nginx's worker may run as another user.
    for folder in (work, os.path.join(work, "www"), www):
        os.chmod(folder, 0o755)
    port = e2e.free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  default_type application/json;
  server {{ listen 127.0.0.1:{port}; root {work}/www; }}
}}
""")
    proc = subprocess.Popen(["taskset", "-c", str(core), "nginx", "-c", conf, "-g", "daemon off;"])
    return proc, port


def fetch(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/users/1", timeout=10) as resp:
        return resp.status, resp.headers.get("Content-Type"), resp.read().decode()


def ms(text):
    value, unit = re.fullmatch(r"([0-9.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 6e4}[unit]


def wrk(port, conns, load):
    """One wrk run: (requests/s, p99 ms, max ms, requests)."""
    out = subprocess.run(["taskset", "-c", load, "wrk", f"-t{min(conns, 4)}", f"-c{conns}", f"-d{DURATION}",
                          "--latency", f"http://127.0.0.1:{port}/users/1"],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([0-9.]+)", out).group(1))
    p99 = ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    peak = ms(re.search(r"^\s+Latency\s+\S+\s+\S+\s+(\S+)", out, re.M).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    return rps, p99, peak, total


def pin(pids, core):
    for pid in pids:
        subprocess.run(["taskset", "-a", "-p", "-c", str(core), str(pid)], check=True, stdout=subprocess.DEVNULL)


def main():
    app, serve, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[5]
    core, rounds = int(sys.argv[3]), int(sys.argv[4])
    load = ",".join(str(c) for c in range(os.cpu_count()) if c != core)
    load = ",".join(load.split(",")[:4])
    nginx, nginx_port = start_nginx(work, core)
    alone_root = os.path.join(work, "alone")
    collection(alone_root)
    alone = subprocess.Popen(["taskset", "-c", str(core), serve, alone_root, "0", "--forward"], stdout=subprocess.PIPE,
                             text=True)
    alone_port = int(alone.stdout.readline())
    proc, driver = e2e.start_driver()
    session = None
    try:
        session = e2e.Session(driver, app)
        p = page.Page(session, lambda *a: None)
        session.wait_for_page()
        p.wait("return !!document.querySelector('.onboarding-modal')", 20)
        p.click(".onboarding-modal button", "Use default")
        root = os.path.realpath(os.path.join(os.environ["HOME"], "korvane-collections", "bench"))
        collection(root)
        session.run_async(f"const [root, done] = arguments; {STORE}.open(root).then(() => done(true))", root)
        p.wait("return document.querySelectorAll('.request-item').length", 20)
        # Pinned before the start, so the server sizes its threads to the one core.
        app_pid, web_pid = app_processes(proc.pid)
        pin([app_pid, web_pid], core)
        p.click(".mock-tab")
        p.wait("return !!document.querySelector('.mock-panel')", 20)
        session.run(f"{STORE}.mockPort = arguments[0]", e2e.free_port())
        p.click(".mock-controls .button", "Start server")
        url = p.wait(f"return {STORE}.mockRunning && {STORE}.mockUrl", 20)
        if not url:
            raise RuntimeError(f"the mock server did not start: {session.run(f'return {STORE}.error')}")
        mock_port = int(url.rsplit(":", 1)[1])
        for port in (mock_port, alone_port, nginx_port):
            status, kind, text = fetch(port)
            if (status, kind, text) != (200, "application/json", BODY):
                raise RuntimeError(f"port {port} answers {status} {kind} {text[:60]!r}")
        session.run(LAG_PROBE)
        # PANEL=hidden measures with the request tab in front instead, the panel and its list not drawn.
        if os.environ.get("PANEL") == "hidden":
            session.run(f"{STORE}.mockView = false")
        print(f"app and nginx on core {core}, wrk on {load}, {rounds} rounds of {DURATION}; "
              f"load average {os.getloadavg()[0]:.1f}", flush=True)
        # The page's code and the server warm up first (the first seconds of a flood draw slower).
        wrk(mock_port, 64, load)
        # CONNS=64 measures at 64 connections only.
        for conns in (int(c) for c in os.environ.get("CONNS", "1,64").split(",")):
            sides = {"app": [], "alone": [], "nginx": []}
            for r in range(rounds):
                session.run(LAG_RESET)
                sides["app"].append(wrk(mock_port, conns, load))
                time.sleep(0.5)
                seen = session.run(PAGE_READ)
                sides["alone"].append(wrk(alone_port, conns, load))
                sides["nginx"].append(wrk(nginx_port, conns, load))
                line = " | ".join(f"{k} {v[-1][0]:6.0f} req/s p99 {v[-1][1]:6.2f} ms max {v[-1][2]:6.1f} ms"
                                  for k, v in sides.items())
                print(f"  {conns:2} conns round {r + 1}: {line} | page: newest record {seen['newest']}, {seen['rows']} "
                      f"rows, event loop held up {seen['lag']:.0f} ms at most", flush=True)
            med = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v), max(x[2] for x in v))
                   for k, v in sides.items()}
            n = med["nginx"]
            line = " | ".join(f"{k} {v[0]:.0f} req/s p99 {v[1]:.2f} ms (max {v[2]:.1f} ms)" for k, v in med.items())
            ratios = ", ".join(f"{k} {med[k][0] / n[0]:.2f}x (p99 {med[k][1] / n[1]:.2f}x)" for k in ("app", "alone"))
            print(f"{conns:2} conns: {line}\n          to nginx: {ratios}", flush=True)
    finally:
        if session:
            session.close()
        proc.terminate()
        proc.wait(timeout=20)
        for server in (nginx, alone):
            server.terminate()
            server.wait(timeout=20)


if __name__ == "__main__":
    main()
