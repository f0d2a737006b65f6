"""End-to-end test of the real app: WebKitWebDriver starts korvane_desktop --automation, and the
checks below drive its page through the bridge. Run through run.sh, which provides the X server,
the session bus and throwaway home folders.

Usage: e2e.py <path of korvane_desktop> [screenshot.png]
"""

import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

APP_URL = "korvane://app/index.html"
FAILURES = []


def check(name, got, want):
    if got == want:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}\n     got:  {got!r}\n     want: {want!r}")
        FAILURES.append(name)


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as err:
            raise RuntimeError(f"{method} {path}: {err.code} {err.read().decode(errors='replace')}") from None


class Session:
    def __init__(self, driver, app):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        self.id = driver.call("POST", "/session", caps, timeout=90)["sessionId"]

    def call(self, method, path, body=None):
        return self.driver.call(method, f"/session/{self.id}{path}", body)

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for_page(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.run("return document.readyState === 'complete' && "
                            "!!document.querySelector('[data-testid=app-shell]')"):
                    return True
            except RuntimeError:
                pass
            time.sleep(0.1)
        return False

    def close(self):
        try:
            self.driver.call("DELETE", f"/session/{self.id}")
        except (RuntimeError, OSError):
            pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_driver():
    port = free_port()
    proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                            stdout=subprocess.DEVNULL)
    driver = WebDriver(port)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            if driver.call("GET", "/status", timeout=2).get("ready"):
                return proc, driver
        except (OSError, RuntimeError):
            time.sleep(0.1)
    proc.kill()
    raise RuntimeError("WebKitWebDriver did not start")


INVOKE = """
const [cmd, args, done] = arguments;
window.__KORVANE__.invoke(cmd, args).then(
  (value) => done({ resolved: value }),
  (error) => done({ rejected: error, type: typeof error }));
"""

MANY_INVOKES = """
const done = arguments[arguments.length - 1];
const calls = Array.from({ length: 40 }, (_, i) => window.__KORVANE__.invoke('c' + i, { i }).catch((e) => e));
Promise.all(calls).then(done);
"""

# Subscribes first, then asks the native side (on its command pool) to emit the event.
EVENT_ROUND_TRIP = """
const [payload, done] = arguments;
const seen = [];
const off = window.__KORVANE__.listen('e2e:ping', (p) => seen.push(p));
const stale = window.__KORVANE__.listen('e2e:ping', () => seen.push('unsubscribed handler ran'));
stale();
window.__KORVANE__.invoke('__korvane_test_emit', { event: 'e2e:ping', payload })
  .then((reply) => setTimeout(() => { off(); done({ reply, seen }); }, 300),
        (error) => done({ hookFailed: error }));
"""

CSP_FETCH = """
const done = arguments[arguments.length - 1];
let directive = null;
document.addEventListener('securitypolicyviolation', (e) => { directive = e.violatedDirective; });
fetch('korvane://app/index.html').then(
  () => done({ fetched: true, directive }),
  () => setTimeout(() => done({ fetched: false, directive }), 100));
"""

NEW_WINDOW_LINK = """
const a = document.createElement('a');
a.href = 'korvane://app/index.html';
a.target = '_blank';
a.textContent = 'new window';
a.style = 'position:fixed;left:10px;top:10px';
document.body.appendChild(a);
return a;
"""


def check_setup_failure(app):
    """A configuration folder that cannot be created ends the start with the setup error."""
    blocker = os.path.join(os.environ["HOME"], "not-a-folder")
    with open(blocker, "w") as f:
        f.write("x")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(blocker, "config"))
    env.pop("KORVANE_TEST_HOOKS", None)
    done = subprocess.run([app], env=env, capture_output=True, text=True, timeout=60)
    config = os.path.join(blocker, "config", "app.korvane.desktop")
    check("setup failure ends the process abnormally", done.returncode, -signal.SIGABRT)
    check("setup failure is reported on standard error",
          [line for line in done.stderr.splitlines() if line.startswith("Failed to setup app: ")],
          [f"Failed to setup app: io_error: cannot access {config}"])


def main():
    app = os.path.abspath(sys.argv[1])
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    proc, driver = start_driver()
    try:
        session = Session(driver, app)
        try:
            check("page renders", session.wait_for_page(), True)
            check("page address", session.run("return location.href"), APP_URL)
            check("window title", session.call("GET", "/title"), "Korvane")
            rect = session.call("GET", "/window/rect")
            check("window size", (rect["width"], rect["height"]), (1280, 820))
            check("window centred", (rect["x"], rect["y"]), ((1920 - 1280) // 2, (1080 - 820) // 2))
            check("bridge is the only global",
                  session.run("return Object.keys(window).filter((k) => k.includes('KORVANE'))"), [])

            check("unknown command is refused with the plain text",
                  session.run_async(INVOKE, "no_such_command", {"a": 1}),
                  {"rejected": "Command no_such_command not found", "type": "string"})

            check("concurrent invocations each get their own answer",
                  session.run_async(MANY_INVOKES), [f"Command c{i} not found" for i in range(40)])

            payload = {"n": 1, "text": "quote \" backslash \\ line\u2028sep </script>", "list": [None, True]}
            check("event from the native side reaches the listener",
                  session.run_async(EVENT_ROUND_TRIP, payload), {"reply": None, "seen": [payload]})

            check("page may not connect anywhere",
                  session.run_async(CSP_FETCH), {"fetched": False, "directive": "connect-src"})

            for target in ("about:blank", f"http://127.0.0.1:{free_port()}/elsewhere", "data:text/html,elsewhere"):
                session.run("location.href = arguments[0]", target)
                time.sleep(0.3)
                check(f"navigation to {target.split(':')[0]} is refused", session.run("return location.href"), APP_URL)
            # A click is a user gesture, which lets a page open windows: the shell still refuses.
            link = session.run(NEW_WINDOW_LINK)
            session.call("POST", f"/element/{list(link.values())[0]}/click", {})
            time.sleep(0.5)
            check("a link to a new window opens none", len(session.call("GET", "/window/handles")), 1)
            check("the page stays", session.run("return location.href"), APP_URL)
            session.run("document.querySelectorAll('a[target]').forEach((a) => a.remove())")

            rect = session.call("POST", "/window/rect", {"width": 500, "height": 400})
            check("window stops at its minimum size", (rect["width"], rect["height"]), (900, 620))
            session.call("POST", "/window/rect", {"width": 1280, "height": 820})

            session.run("localStorage.setItem('korvane.e2e', 'kept')")
            if screenshot:
                time.sleep(0.3)
                with open(screenshot, "wb") as f:
                    f.write(base64.b64decode(session.call("GET", "/screenshot")))
        finally:
            session.close()

        session = Session(driver, app)
        try:
            session.wait_for_page()
            check("local storage survives a restart", session.run("return localStorage.getItem('korvane.e2e')"),
                  "kept")
        finally:
            session.close()
        data = os.path.join(os.environ["XDG_DATA_HOME"], "app.korvane.desktop", "webview")
        check("web view data lives under the data directory", os.path.isdir(data), True)
        check_setup_failure(app)
    finally:
        proc.terminate()
        proc.wait(timeout=10)

    if FAILURES:
        print(f"e2e: {len(FAILURES)} check(s) failed: {', '.join(FAILURES)}")
        return 1
    print("e2e: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
