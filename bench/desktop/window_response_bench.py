"""A large JSON response through the real window, beside its floor: request_send alone.

Each run sends one GET to a loopback server answering a JSON array of the given size, first as
request_send alone (korvane_request_send_bench --child ours: the command dispatcher and the reply
text, no window), then in a fresh app: once as the page's own invoke of request_send (the reply
in the page, through the bridge), then through the Send button, until the status, the size and
the viewer's first lines are drawn (given up after KORVANE_BENCH_SHOW_LIMIT seconds, 300 by
default). Sides are interleaved run by run; medians are printed.

Memory: the peak resident set of the app process and of its web process (VmHWM, reset through
clear_refs when the run starts), and the peak of their sum sampled every 20 ms, until
KORVANE_BENCH_SETTLE seconds (10 by default) after the response shows. With KORVANE_BENCH_TRACE=1 it also prints
the resident set of each about every 100 ms of the run.

With "scroll" in place of the sizes it measures instead the frame interval while scrolling a tree of
2,000 requests, beside scrolling the response viewer over a 2 MB JSON body in the same window.

Usage: window_response_bench.py <korvane_desktop> <korvane_request_send_bench> [runs] [MB ... | scroll]
It runs itself again under an X server and a session bus of its own, with throwaway home and XDG
folders, as the end-to-end tests run. Not part of CI.
"""

import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tests", "e2e"))
import e2e  # noqa: E402
import page  # noqa: E402
from page import STORE, LoopbackServer, request_file  # noqa: E402

BODY = {"bytes": b""}


def json_body(megabytes):
    item = b'{"id":12345,"name":"item","tags":["a","b"],"price":1.5}'
    chunk = b",".join([item] * (1_000_000 // (len(item) + 1)))
    count = max(1, int(megabytes * 1e6) // (len(chunk) + 1))
    return b"[" + b",".join([chunk] * count) + b"]"


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            pass
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def app_processes(driver_pid):
    """(app, web process) pids under the driver."""
    apps = [p for p in children(driver_pid) if name_of(p).startswith("korvane")]
    if not apps:
        return None, None
    webs = [p for p in children(apps[0]) if name_of(p).startswith("WebKitWebPro")]
    return apps[0], (webs[0] if webs else None)


class Sampler:
    """Samples the summed resident set of `pids` every 20 ms until stopped."""

    def __init__(self, pids):
        self.pids = pids
        self.peak = 0
        self.running = True
        self.start = time.monotonic()
        self.trace = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/clear_refs", "w") as f:
                    f.write("5")
            except OSError:
                pass
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            each = [status_kib(p, "VmRSS:") for p in self.pids]
            self.peak = max(self.peak, sum(each))
            self.trace.append((time.monotonic() - self.start, each))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        if os.environ.get("KORVANE_BENCH_TRACE") == "1":
            # Resident MiB of each process, about every 100 ms, for where the peaks fall.
            print("  trace (s: app web MiB): " + "; ".join(
                f"{t:.1f}: " + " ".join(f"{kib / 1024:.0f}" for kib in each) for t, each in self.trace[::5]), flush=True)
        return [status_kib(p, "VmHWM:") for p in self.pids], self.peak


SHOWN = """
const [limit, done] = arguments;
const t0 = performance.now();
let stored = null;
const tab = STORE.activeTab;
const giveUp = setTimeout(() => { clearInterval(poll); done({ ms: null, stored }); }, limit);
const poll = setInterval(() => { if (stored === null && tab.response) stored = performance.now() - t0; }, 5);
document.querySelector('.send-button').click();
const look = () => {
  if (stored === null && tab.response) stored = performance.now() - t0;
  const status = document.querySelector('.response-status')?.textContent;
  const meta = [...document.querySelectorAll('.response-meta')].map((e) => e.textContent);
  const line = document.querySelector('.response-body .cm-line');
  if (status === '200' && meta.length > 1 && line && line.textContent.length > 0) {
    clearInterval(poll);
    clearTimeout(giveUp);
    done({ ms: performance.now() - t0, stored, size: meta[1], first: line.textContent });
    return;
  }
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""


def run_async(session, script, *args):
    """An async script without the driver's usual minute limit."""
    return session.driver.call("POST", f"/session/{session.id}/execute/async",
                               {"script": script, "args": list(args)}, timeout=900)


# The reply of request_send in the page, through the bridge alone: no store, no viewer.
IN_PAGE = """
const [args, done] = arguments;
const t0 = performance.now();
window.__KORVANE__.invoke('request_send', args).then((r) => done(r.body.length ? performance.now() - t0 : -1));
"""


def floor(bench, url):
    out = subprocess.run([bench, "--child", "ours", url], capture_output=True, text=True, timeout=900)
    us, peak_kib, _dispatch_us, size = (int(x) for x in out.stdout.split())
    return us / 1e6, peak_kib, size


@contextlib.contextmanager
def app_page(app, first):
    """A fresh app's page (driver, process and session ended afterwards): (driver process, page).
    The first start of the profile passes the onboarding."""
    proc, driver = e2e.start_driver()
    try:
        session = e2e.Session(driver, app)
        try:
            session.call("POST", "/timeouts", {"script": 900_000})
            p = page.Page(session, lambda *a: None)
            session.wait_for_page()
            if first:
                p.wait("return !!document.querySelector('.onboarding-modal')", 20)
                p.click(".onboarding-modal button", "Use default")
            yield proc, p
        finally:
            session.close()
    finally:
        proc.terminate()
        proc.wait(timeout=20)


def window_run(app, url, home, first):
    with app_page(app, first) as (proc, p):
        session = p.session
        root = os.path.realpath(os.path.join(home, "korvane-collections", "bench"))
        if first:
            os.makedirs(root, exist_ok=True)
            with open(os.path.join(root, "collection.yaml"), "w") as f:
                f.write("name: Bench\n")
            with open(os.path.join(root, "big.yaml"), "w") as f:
                f.write(request_file("big", url))
        session.run_async(f"const [root, done] = arguments; {STORE}.open(root).then(() => done(true))", root)
        p.wait("return document.querySelectorAll('.request-item').length", 20)
        p.click(".request-item")
        p.wait("return !!document.querySelector('.send-button')", 20)
        time.sleep(1)
        tracing = os.environ.get("KORVANE_BENCH_TRACE") == "1"
        app_pid, web_pid = app_processes(proc.pid)
        rss = lambda: " ".join(f"{status_kib(q, 'VmRSS:') / 1024:.0f} (anon {status_kib(q, 'RssAnon:') / 1024:.0f}, "
                               f"shmem {status_kib(q, 'RssShmem:') / 1024:.0f})" for q in (app_pid, web_pid) if q)
        if tracing:
            print(f"  before the page's own send (app web MiB): {rss()}", flush=True)
        reply = run_async(session, IN_PAGE, {
            "root": root, "request": {"name": "big", "method": "GET", "url": url}, "environment": None,
            "globals": {}, "runtime": {}, "sendId": "bench-page"})
        if tracing:
            print(f"  after it: {rss()}", flush=True)
        time.sleep(1)
        if tracing:
            print(f"  a second later: {rss()}", flush=True)
        sampler = Sampler([q for q in (app_pid, web_pid) if q])
        limit = float(os.environ.get("KORVANE_BENCH_SHOW_LIMIT", "300"))
        shown = run_async(session, SHOWN.replace("STORE", STORE), limit * 1000)
        # The viewer reads the rest of the body after its head shows: that counts too.
        time.sleep(float(os.environ.get("KORVANE_BENCH_SETTLE", "10")))
        hwm, summed = sampler.stop()
        return (None if shown["ms"] is None else shown["ms"] / 1000), reply / 1000, hwm, summed, shown


# Scrolls `css` by 40 px a frame for 120 frames and gives the intervals between frames, in ms.
SCROLL = """
const [css, done] = arguments;
const box = document.querySelector(css);
const times = [];
let frames = 0;
const step = (t) => {
  times.push(t);
  if (++frames > 120) {
    const gaps = times.slice(1).map((x, i) => x - times[i]).sort((a, b) => a - b);
    done({ median: gaps[gaps.length >> 1], p90: gaps[Math.floor(gaps.length * 0.9)], top: box.scrollTop });
    return;
  }
  box.scrollTop += 40;
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


def scroll_runs(app, runs):
    home = os.environ["HOME"]
    server = LoopbackServer(lambda handler: (BODY["bytes"], [("Content-Type", "application/json")]))
    BODY["bytes"] = json_body(2)
    root = os.path.realpath(os.path.join(home, "korvane-collections", "tree"))
    for i in range(2000):
        folder = os.path.join(root, f"f{i % 40:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"r{i:04d}.yaml"), "w") as f:
            f.write(request_file(f"Request {i}", f"http://127.0.0.1:{server.port}/big"))
    with open(os.path.join(root, "collection.yaml"), "w") as f:
        f.write("name: Tree\n")
    trees, viewers = [], []
    try:
        for r in range(runs):
            with app_page(app, r == 0) as (_, p):
                session = p.session
                session.run_async(f"const [root, done] = arguments; {STORE}.open(root).then(() => done(true))", root)
                p.wait("return document.querySelectorAll('.request-item').length", 30)
                p.click(".request-item")
                p.wait("return !!document.querySelector('.send-button')", 20)
                p.click(".send-button")
                p.wait("return document.querySelector('.response-body .cm-line') !== null", 60)
                time.sleep(1)
                for _ in range(2):
                    tree = run_async(session, SCROLL, ".request-list")
                    viewer = run_async(session, SCROLL, ".response-body .cm-scroller")
                    trees.append(tree["median"])
                    viewers.append(viewer["median"])
                    print(f"  run {r + 1}: tree {tree['median']:.1f} ms (p90 {tree['p90']:.1f}), "
                          f"viewer {viewer['median']:.1f} ms (p90 {viewer['p90']:.1f})", flush=True)
                    session.run("document.querySelector('.request-list').scrollTop = 0;"
                                "document.querySelector('.response-body .cm-scroller').scrollTop = 0")
                    time.sleep(0.5)
    finally:
        server.close()
    t, v = statistics.median(trees), statistics.median(viewers)
    print(f"scrolling: tree of 2,000 requests {t:.1f} ms a frame / response viewer {v:.1f} ms = {t / v:.2f}x", flush=True)


def own_display():
    """Runs this program again under xvfb-run and dbus-run-session with a throwaway profile."""
    work = tempfile.mkdtemp(prefix="korvane-bench.")
    try:
        env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"), NO_AT_BRIDGE="1", KORVANE_BENCH_INNER="1")
        os.makedirs(env["HOME"])
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        return subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "dbus-run-session",
                               "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if os.environ.get("KORVANE_BENCH_INNER") != "1":
        sys.exit(own_display())
    app, bench = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    if sys.argv[4:] == ["scroll"]:
        scroll_runs(app, runs)
        return
    sizes = [float(x) for x in sys.argv[4:]] or [50, 500]
    server = LoopbackServer(lambda handler: (BODY["bytes"], [("Content-Type", "application/json")]))
    home = os.environ["HOME"]
    first = True
    try:
        for mb in sizes:
            BODY["bytes"] = json_body(mb)
            body_mib = len(BODY["bytes"]) / 2**20
            url = f"http://127.0.0.1:{server.port}/big"
            floors, replies, windows, peaks, summed = [], [], [], [], []
            for r in range(runs):
                f_s, f_kib, size = floor(bench, url)
                w_s, r_s, hwm, peak_sum, shown = window_run(app, url, home, first)
                first = False
                floors.append(f_s)
                replies.append(r_s)
                windows.append(w_s if w_s is not None else float("inf"))
                peaks.append(sum(hwm))
                summed.append(peak_sum)
                told = (f"{w_s:.2f} s (record in the tab at {shown['stored'] / 1000:.2f} s), "
                        f"size shown {shown['size']!r}, first line {shown['first'][:20]!r}"
                        if w_s is not None else "not shown within the limit")
                print(f"  {mb:.0f} MB run {r + 1}: request_send alone {f_s:.2f} s ({f_kib / 1024:.0f} MiB rise), "
                      f"reply in the page {r_s:.2f} s, window {told}; "
                      f"peaks app {hwm[0] / 1024:.0f} MiB + web {hwm[1] / 1024 if len(hwm) > 1 else 0:.0f} MiB, "
                      f"sampled sum {peak_sum / 1024:.0f} MiB", flush=True)
            f_med, w_med, r_med = statistics.median(floors), statistics.median(windows), statistics.median(replies)
            print(f"{mb:.0f} MB JSON ({body_mib:.0f} MiB): request_send alone {f_med:.2f} s; reply in the page "
                  f"{r_med:.2f} s = {r_med / f_med:.2f}x; shown in the window {w_med:.2f} s = {w_med / f_med:.2f}x; peak memory app + web {statistics.median(peaks) / 1024:.0f} MiB "
                  f"(sum of peaks) = {statistics.median(peaks) / 1024 / body_mib:.2f}x the body, sampled "
                  f"{statistics.median(summed) / 1024:.0f} MiB = {statistics.median(summed) / 1024 / body_mib:.2f}x",
                  flush=True)
    finally:
        server.close()


if __name__ == "__main__":
    main()
