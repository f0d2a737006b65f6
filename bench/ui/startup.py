"""Start-up benchmark of the page (run by hand, not in CI): the time from process start to the
page's first interactive frame, and the total PSS of the UI, web and network processes, for the
app, for a bare GTK + WebKitGTK window showing a one-line page (the floor), and for the same bare
window showing the built page without the desktop shell (the page's own share), measured in the
same run, interleaved round by round; the figures compared are medians.

Usage (under an X server and a session bus, e.g. through run.sh):
  startup.py <korvane_desktop> <bare_window> <built page folder> [rounds]
"""

import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

CLK_TCK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 2.0


def boot_epoch_ms():
    with open("/proc/uptime") as f:
        return time.time() * 1000 - float(f.read().split()[0]) * 1000


def start_epoch_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_epoch_ms() + int(fields[19]) * 1000 / CLK_TCK


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def tree(pid):
    pids = [pid]
    for child in children(pid):
        pids += tree(child)
    return pids


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def bare_round(binary, *args):
    proc = subprocess.Popen([binary, *args], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        frame, page = (float(x) for x in line.split()[1:3])
        startup = frame - start_epoch_ms(proc.pid)
        time.sleep(SETTLE_S)
        return startup, pss_kib(proc.pid), page
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as resp:
        return json.loads(resp.read() or b"null").get("value")


FRAME = """
const mark = performance.getEntriesByName('korvane:interactive')[0];
return mark ? [performance.timeOrigin + mark.startTime, mark.startTime] : null;
"""


def app_round(binary):
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], stdout=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                if call(base, "GET", "/status", timeout=2).get("ready"):
                    break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        session = call(base, "POST", "/session", caps, timeout=90)["sessionId"]
        app = next(p for p in children(driver.pid) if os.path.basename(os.readlink(f"/proc/{p}/exe")) == "korvane_desktop")
        frame = None
        while frame is None:
            frame = call(base, "POST", f"/session/{session}/execute/sync", {"script": FRAME, "args": []})
            if frame is None:
                time.sleep(0.01)
        startup = frame[0] - start_epoch_ms(app)
        time.sleep(SETTLE_S)
        memory = pss_kib(app)
        call(base, "DELETE", f"/session/{session}")
        return startup, memory, frame[1]
    finally:
        driver.terminate()
        driver.wait(timeout=10)


def main():
    app, bare, page = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    results = {"app": [], "page": [], "bare": []}
    for _ in range(rounds):
        results["bare"].append(bare_round(bare))
        results["page"].append(bare_round(bare, page))
        results["app"].append(app_round(app))
    medians = {}
    for name, runs in results.items():
        medians[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
        print(f"{name:5} start to interactive: " + ", ".join(f"{r[0]:.0f}" for r in runs) + " ms;"
              f" PSS: " + ", ".join(f"{r[1] / 1024:.1f}" for r in runs) + " MiB;"
              f" of the start, page load to first frame: " + ", ".join(f"{r[2]:.0f}" for r in runs) + " ms")
    bare_ms, bare_kib = medians["bare"]
    for name in ("app", "page"):
        ms, kib = medians[name]
        print(f"median {name:4} / bare: start {ms:.0f} / {bare_ms:.0f} ms = {ms / bare_ms:.2f},"
              f" PSS {kib / 1024:.1f} / {bare_kib / 1024:.1f} MiB = {kib / bare_kib:.2f} (goal <= 1.2 for both)")


if __name__ == "__main__":
    main()
