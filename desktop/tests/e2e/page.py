"""What the window checks share: the page of a WebDriver session with a user's gestures, loopback
HTTP servers, files written the way another program writes them, and a throwaway profile for a
run of the app."""

import base64
import contextlib
import http.server
import os
import subprocess
import tempfile
import threading
import time

STORE = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('workspace')"

PROFILE_KEYS = ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")


class Page:
    """The page of `session`. `poll` is the pause between looks in wait(); screenshots go to
    KORVANE_E2E_SCREENSHOT_DIR as "<shot_prefix>-<name>.png" when it is set."""

    poll = 0.1
    shot_prefix = "page"

    def __init__(self, session, check):
        self.session = session
        self.check = check
        self.shots = os.environ.get("KORVANE_E2E_SCREENSHOT_DIR")

    def run(self, script, *args):
        return self.session.run(script, *args)

    def wait(self, script, seconds=10, *args):
        deadline = time.monotonic() + seconds
        got = None
        while time.monotonic() < deadline:
            try:
                got = self.run(script, *args)
            except RuntimeError:
                got = None
            if got:
                return got
            time.sleep(self.poll)
        return got

    def shown(self, css):
        return self.run("return !!document.querySelector(arguments[0])", css)

    def text(self, css):
        return self.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null", css)

    def element(self, css, label=None):
        ref = self.run(
            """const [css, label] = arguments;
            return [...document.querySelectorAll(css)].find((e) => label === null || e.textContent.trim() === label) || null;""",
            css, label)
        if not ref:
            raise RuntimeError(f"no element {css} {label or ''}")
        return list(ref.values())[0]

    def click(self, css, label=None):
        self.session.call("POST", f"/element/{self.element(css, label)}/click", {})
        time.sleep(0.15)

    def type(self, css, text):
        self.session.call("POST", f"/element/{self.element(css)}/value", {"text": text})
        time.sleep(0.15)

    def clear(self, css):
        self.run("const e = document.querySelector(arguments[0]); e.value = ''; e.dispatchEvent(new Event('input'))", css)

    def choose(self, css, value):
        self.run("""const e = document.querySelector(arguments[0]); e.value = arguments[1];
                    e.dispatchEvent(new Event('change'))""", css, value)
        time.sleep(0.15)

    def key(self, value):
        self.session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})
        self.session.call("DELETE", "/actions")
        time.sleep(0.15)

    def chord(self, key, modifier="\ue009"):
        """Control (by default) held with `key`."""
        self.session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": key},
            {"type": "keyUp", "value": key}, {"type": "keyUp", "value": modifier}]}]})
        self.session.call("DELETE", "/actions")
        time.sleep(0.15)

    def drag(self, css, dx, dy):
        x, y = self.run("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
                           return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""", css)
        self.session.call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
            "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": "viewport", "x": x, "y": y},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "origin": "pointer", "x": dx // 2, "y": dy // 2, "duration": 50},
                {"type": "pointerMove", "origin": "pointer", "x": dx - dx // 2, "y": dy - dy // 2, "duration": 50},
                {"type": "pointerUp", "button": 0}]}]})
        self.session.call("DELETE", "/actions")
        time.sleep(0.2)

    def settle(self):
        """Lets the page paint before a screenshot."""
        time.sleep(0.3)

    def shot(self, name):
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        self.settle()
        with open(os.path.join(self.shots, f"{self.shot_prefix}-{name}.png"), "wb") as f:
            f.write(base64.b64decode(self.session.call("GET", "/screenshot")))


class LoopbackServer:
    """An HTTP server on 127.0.0.1, in a thread of its own, answering every GET with 200:
    `answer(handler)` gives the body and the headers to send before its Content-Length."""

    def __init__(self, answer):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body, headers = answer(self)
                self.send_response(200)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def write(path, text):
    """Writes `path` whole through a rename, as editors and sync tools do."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temp = path + ".e2e-tmp"
    with open(temp, "w") as f:
        f.write(text)
    os.rename(temp, path)


def request_file(name, url):
    return f"name: {name}\nmethod: GET\nurl: {url}\nheaders: {{}}\nauth: null\nparams: {{}}\nbody: null\nexamples: []\n"


@contextlib.contextmanager
def own_profile(prefix):
    """A fresh folder with home/ in it, made the app's home and XDG folders for the block: the
    environment the app inherits decides its folders. Yields (base, home); the environment is
    put back afterwards and the folder removed."""
    base = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(base, "home")
    os.makedirs(home)
    saved = {k: os.environ.get(k) for k in PROFILE_KEYS}
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(base, "config"),
                      XDG_DATA_HOME=os.path.join(base, "data"), XDG_CACHE_HOME=os.path.join(base, "cache"))
    try:
        yield base, home
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        subprocess.run(["rm", "-rf", base], check=False)


@contextlib.contextmanager
def running_driver(start_driver):
    """WebKitWebDriver for the block."""
    proc, driver = start_driver()
    try:
        yield driver
    finally:
        proc.terminate()
        proc.wait(timeout=10)


@contextlib.contextmanager
def app_session(Session, driver, app):
    """A session of the app whose page has been waited for; closed after the block."""
    session = Session(driver, app)
    try:
        session.wait_for_page()
        yield session
    finally:
        session.close()
