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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frames  # noqa: E402
import page  # noqa: E402
import window_checks  # noqa: E402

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
  // WebDriver's own serialisation does not keep key order, so the page reports it.
  (value) => done(value && typeof value === 'object' ? { resolved: value, keys: Object.keys(value) } : { resolved: value }),
  (error) => done({ rejected: error, type: typeof error }));
"""

INVOKE_BYTES = """
const [cmd, done] = arguments;
window.__KORVANE__.invoke(cmd, new Uint8Array([1, 2, 3])).then(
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
a.style = 'position:fixed;left:10px;top:10px;z-index:2000';
document.body.appendChild(a);
return a;
"""


# Probes of the style sheet: elements with the shared classes, measured as the page lays them out.
LAYOUT_PROBE = """
const probe = document.createElement('div');
probe.id = 'e2e-probe';
probe.innerHTML = `
  <div class="topbar"><button class="button open-button">Open</button><span class="collection-path">/c</span></div>
  <div class="workspace"><aside class="sidebar"></aside><div class="main-pane has-request"></div></div>
  <div class="request-item" style="--depth: 3"></div>`;
document.body.appendChild(probe);
"""

LAYOUT_READ = """
const q = (s) => document.querySelector('#e2e-probe ' + s);
const shown = (s) => getComputedStyle(q(s)).display !== 'none';
return { width: window.innerWidth, open: shown('.open-button'), path: shown('.collection-path'),
         sidebar: q('.sidebar').getBoundingClientRect().width,
         depth3: getComputedStyle(q('.request-item')).paddingLeft };
"""

THEME_READ = """
const meta = document.querySelector('meta[name=theme-color]');
return { attribute: document.documentElement.getAttribute('data-theme'),
         background: getComputedStyle(document.body).backgroundColor,
         themeColor: meta && meta.content, stored: localStorage.getItem('korvane.theme'),
         systemDark: matchMedia('(prefers-color-scheme: dark)').matches };
"""

LIGHT_BG, DARK_BG = "rgb(244, 246, 248)", "rgb(14, 16, 20)"


def check_theme(session):
    """The theme switch: the attribute forces a scheme at once, without it the system decides."""
    start = session.run(THEME_READ)
    check("the page starts with the system theme, stored in its normal form",
          (start["attribute"], start["stored"]), (None, "system"))
    check("the theme colour of the document", start["themeColor"], "#111318")
    check("without data-theme the colours follow the system", start["background"],
          DARK_BG if start["systemDark"] else LIGHT_BG)
    for theme, background in (("dark", DARK_BG), ("light", LIGHT_BG)):
        session.run("document.documentElement.setAttribute('data-theme', arguments[0])", theme)
        check(f"data-theme {theme} switches the colours at once", session.run(THEME_READ)["background"], background)
    session.run("document.documentElement.removeAttribute('data-theme')")


def check_breakpoints(session):
    """Sidebar width, tree indentation and the narrow-window rules, in the real web view."""
    session.run(LAYOUT_PROBE)
    wide = session.run(LAYOUT_READ)
    check("the sidebar defaults to 260 px", wide["sidebar"], 260)
    check("a tree row at depth 3 is indented 50 px", wide["depth3"], "50px")
    session.run("document.querySelector('#e2e-probe .workspace').style.setProperty('--sidebar-width', '300px')")
    check("an inline sidebar width applies at once", session.run(LAYOUT_READ)["sidebar"], 300)
    frame = 1280 - wide["width"]
    for width, open_shown, path_shown in ((1100, True, True), (1050, True, False), (990, False, False)):
        session.call("POST", "/window/rect", {"width": width + frame, "height": 820})
        time.sleep(0.2)
        got = session.run(LAYOUT_READ)
        check(f"at {width} px the Open button and the collection path show as expected",
              (got["width"], got["open"], got["path"]), (width, open_shown, path_shown))
    session.call("POST", "/window/rect", {"width": 1280, "height": 820})
    session.run("document.getElementById('e2e-probe').remove()")


# A body large enough to travel beside the reply: a byte-order mark, quotes, escapes, non-ASCII text.
LARGE_BODY = "\ufeff[" + ",".join(['"quote \\" \u00e9 \u2028 \U0001f600 line\\n"'] * 60000) + "]"


# Tens of megabytes whose characters of one to four bytes fall across every cut the crossing makes.
HUGE_UNIT = "a\u00e9\u20ac\U0001f600"
HUGE_COUNT = 2_100_000
HUGE_BODY = (HUGE_UNIT * HUGE_COUNT).encode()

# The page compares the body with the same text made there, so the driver never carries it.
HUGE_SEND = """
const [args, count, done] = arguments;
window.__KORVANE__.invoke('request_send', args).then(
  (r) => done({ same: r.body === 'a\\u00e9\\u20ac\\u{1F600}'.repeat(count), size: r.bodySize }),
  (e) => done({ rejected: String(e) }));
"""


# A body past which the app gives back the memory of a reply as soon as the page has it.
BULK_BODY = b"[" + b",".join([b'{"id":1,"name":"bulk"}'] * 3_700_000) + b"]"

# Only the body's length comes back to the driver.
BULK_SEND = """
const [args, done] = arguments;
window.__KORVANE__.invoke('request_send', args).then((r) => done(r.body.length), (e) => done(String(e)));
"""


def echo(handler):
    """The answer of the loopback server: what it received (LARGE_BODY for /large, HUGE_BODY for /huge,
    BULK_BODY for /bulk)."""
    if handler.path.startswith("/bulk"):
        return BULK_BODY, [("Content-Type", "application/json")]
    if handler.path.startswith("/large"):
        return LARGE_BODY.encode(), [("Content-Type", "application/json")]
    if handler.path.startswith("/huge"):
        return HUGE_BODY, [("Content-Type", "text/plain; charset=utf-8")]
    body = (f"hello {handler.path} auth={handler.headers.get('Authorization')} "
            f"who={handler.headers.get('X-Who')}").encode()
    return body, [("Content-Type", "text/plain"), ("X-Served-By", "e2e-server")]


# The request as its file holds it, and the same record as the page hands it to request_send.
REQUEST_FILE = """name: hello
method: GET
url: '{{base}}/hello'
headers:
  X-Who: '{{who}}'
auth: null
params:
  q: e2e
body: null
examples: []
capture:
  served: header:x-served-by
"""
REQUEST = {"name": "hello", "method": "GET", "url": "{{base}}/hello", "headers": {"X-Who": "{{who}}"},
           "auth": None, "params": {"q": "e2e"}, "body": None, "examples": [],
           "capture": {"served": "header:x-served-by"}}


def make_collection(folder, port):
    """A collection folder whose variables and bearer auth the send has to take from disk."""
    os.makedirs(folder)
    with open(os.path.join(folder, "collection.yaml"), "w") as f:
        f.write(f"name: E2E\nvariables:\n  base: 'http://127.0.0.1:{port}'\n"
                "auth:\n  type: bearer\n  token: e2e-token\n")
    with open(os.path.join(folder, "hello.yaml"), "w") as f:
        f.write(REQUEST_FILE)


def send_args(root, request, send_id):
    return {"root": root, "request": request, "environment": None, "globals": {},
            "runtime": {"who": "page"}, "sendId": send_id}


def header(pairs, name):
    return [value for key, value in pairs if key.lower() == name]


def settings_file():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "app.korvane.desktop", "settings.json")
    with open(path) as f:
        return json.load(f)


def invoke(session, command, args, with_keys=False):
    """The value a command resolves to (with its keys in the order the page sees them, if asked);
    a refusal is shown and answers an empty record."""
    got = session.run_async(INVOKE, command, args)
    if "resolved" in got:
        return (got["resolved"], got["keys"]) if with_keys else got["resolved"]
    print(f"     {command} was refused: {got!r}")
    return ({}, []) if with_keys else {}


def check_commands(session, server):
    """The real commands through the page's bridge: settings, a send from a collection folder, refusals."""
    root = os.path.join(os.environ["HOME"], "korvane-collections")
    # Keys are compared in order: the page must see records in their declared order.
    settings, keys = invoke(session, "settings_get", {}, with_keys=True)
    check("settings_get answers the settings", keys, [
        "collectionsRoot", "activeWorkspaceRoot", "workspaces", "tlsProfiles", "onboardingComplete"])
    check("the collections root defaults to the home folder",
          (settings.get("collectionsRoot"), settings.get("activeWorkspaceRoot"), settings.get("workspaces")),
          (root, root, [{"name": "Personal", "root": root}]))
    check("the first start asks for onboarding", settings.get("onboardingComplete"), False)
    check("the collections root is created", os.path.isdir(root), True)
    check("settings_get answers what the settings file holds", settings_file(), settings)

    check("onboarding with the default completes it",
          invoke(session, "onboarding_use_default", {}).get("onboardingComplete"), True)
    check("the settings file records the onboarding", settings_file().get("onboardingComplete"), True)

    collection = os.path.join(os.environ["HOME"], "e2e-collection")
    make_collection(collection, server.port)
    response, keys = invoke(session, "request_send", send_args(collection, REQUEST, "e2e-send"), with_keys=True)
    check("request_send answers the response record", keys, [
        "status", "headers", "body", "bodySize", "durationMs", "error", "errorCode", "captured", "script"])
    check("the send uses the collection's variables and auth and the page's runtime values",
          (response.get("status"), response.get("body")),
          (200, "hello /hello?q=e2e auth=Bearer e2e-token who=page"))
    check("the response headers arrive", header(response.get("headers", []), "x-served-by"), ["e2e-server"])
    check("a successful send has no error", (response.get("error"), response.get("errorCode")), (None, None))
    check("the body size counts the bytes", response.get("bodySize"), len(response.get("body", "").encode()))
    check("the capture reads the response header", response.get("captured"),
          [{"name": "served", "source": "header:x-served-by", "value": "e2e-server"}])

    large = dict(REQUEST, url="{{base}}/large", capture={})
    response, keys = invoke(session, "request_send", send_args(collection, large, "e2e-large"), with_keys=True)
    check("a large body arrives whole, as received, in the record's place", (keys, response.get("body") == LARGE_BODY),
          (["status", "headers", "body", "bodySize", "durationMs", "error", "errorCode", "captured", "script"], True))
    check("a large body's size counts its bytes", response.get("bodySize"), len(LARGE_BODY.encode()))
    huge = dict(REQUEST, url="{{base}}/huge", capture={})
    check("a body of tens of megabytes arrives whole, every character intact",
          session.run_async(HUGE_SEND, send_args(collection, huge, "e2e-huge"), HUGE_COUNT),
          {"same": True, "size": len(HUGE_BODY)})

    refused = dict(REQUEST, url=f"http://127.0.0.1:{free_port()}/refused")
    response = invoke(session, "request_send", send_args(collection, refused, "e2e-refused"))
    check("a refused connection is a response with status 0",
          {k: response.get(k) for k in ("status", "headers", "body", "error", "errorCode")},
          {"status": 0, "headers": [], "body": "",
           "error": "connect: The connection was refused. Check the API address, port and whether the server is running.",
           "errorCode": "network"})

    check("request_cancel of a finished send answers false",
          session.run_async(INVOKE, "request_cancel", {"sendId": "e2e-send"}), {"resolved": False})
    check("request_cancel without its send id is refused with the plain text",
          session.run_async(INVOKE, "request_cancel", {}),
          {"rejected": "invalid args `sendId` for command `request_cancel`: "
                       "command request_cancel missing required key sendId", "type": "string"})
    check("a byte payload is refused by the bridge",
          session.run_async(INVOKE_BYTES, "request_cancel"),
          {"rejected": "invalid args `sendId` for command `request_cancel`: command request_cancel expected "
                       "a value for key sendId but the IPC call used a bytes payload", "type": "string"})


def anonymous_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("RssAnon:"))


def app_pid(driver):
    """The app process the driver started."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except (OSError, ValueError):
            continue
        if int(fields[1]) == driver.pid and name.startswith("korvane"):
            return int(entry)
    return None


def check_bulk_reply(session, driver):
    """A reply of some tens of megabytes leaves no copy of its body in the app once the page has it."""
    collection = os.path.join(os.environ["HOME"], "e2e-collection")
    pid = app_pid(driver)
    before = anonymous_kib(pid)
    bulk = dict(REQUEST, url="{{base}}/bulk", capture={})
    check("a body of some tens of megabytes arrives whole",
          session.run_async(BULK_SEND, send_args(collection, bulk, "e2e-bulk")), len(BULK_BODY))
    # The app lets go of the reply's strings after it has handed them over, and its allocator gives
    # their pages back a little later: on a busy machine both may come after the page has the body.
    deadline = time.monotonic() + 30
    while True:
        grown = (anonymous_kib(pid) - before) * 1024
        if grown < len(BULK_BODY) // 4 or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    check("the app keeps no copy of a large body once the page has it",
          "less than a quarter of the body" if grown < len(BULK_BODY) // 4 else f"{grown >> 20} MiB more",
          "less than a quarter of the body")


# Opens a collection from the page and keeps what "collection:changed" delivers, for the test to read.
WATCH_COLLECTION = """
const [root, done] = arguments;
const seen = [];
const off = window.__KORVANE__.listen('collection:changed', (p) => seen.push(p));
window.__e2eWatch = { seen, off };
window.__KORVANE__.invoke('collection_open', { root }).then(
  (dto) => done({ root: dto.root }), (error) => { off(); done({ error }); });
"""


def check_collection_changed(session):
    """A file written on disk by another program reaches the page as "collection:changed"."""
    folder = os.path.join(os.environ["HOME"], "e2e-watched")
    os.makedirs(folder)
    with open(os.path.join(folder, "collection.yaml"), "w") as f:
        f.write("name: Watched\n")
    root = os.path.realpath(folder)
    check("collection_open answers the canonical root", session.run_async(WATCH_COLLECTION, folder), {"root": root})
    changed = os.path.join(root, "users", "get.yaml")
    os.makedirs(os.path.dirname(changed))
    temp = os.path.join(root, "users", ".get.tmp")
    with open(temp, "w") as f:
        f.write("name: get\nmethod: GET\nurl: http://127.0.0.1/\n")
    os.rename(temp, changed)
    seen = []
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and {"path": changed} not in seen:
        time.sleep(0.1)
        seen = session.run("return window.__e2eWatch.seen")
    check("the changed file reaches the page", {"path": changed} in seen, True)
    check("only files of the watched folder are reported", all(p["path"].startswith(root + "/") for p in seen), True)
    session.run("window.__e2eWatch.off(); delete window.__e2eWatch")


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


# KORVANE_E2E_ONLY=editor,window runs only those groups of checks (by hand, while working on them).
GROUPS = {"window": window_checks.run,
          "editor": lambda *a: __import__("editor_checks").run(*a),
          "sync": lambda *a: __import__("sync_checks").run(*a)}


def run_only(app, names):
    for name in names:
        GROUPS[name](app, check, start_driver, Session)
    if FAILURES:
        print(f"e2e: {len(FAILURES)} check(s) failed: {', '.join(FAILURES)}")
        return 1
    print("e2e: all checks passed")
    return 0


def main():
    app = os.path.abspath(sys.argv[1])
    if os.environ.get("KORVANE_E2E_ONLY"):
        return run_only(app, os.environ["KORVANE_E2E_ONLY"].split(","))
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    proc, driver = start_driver()
    server = page.LoopbackServer(echo)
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

            check_theme(session)
            check_breakpoints(session)
            check_commands(session, server)
            check_bulk_reply(session, proc)
            check_collection_changed(session)
            frames.check_frames(session, check)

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
            session.run("localStorage.setItem('korvane.theme', 'dark')")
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
            check("the stored theme applies at start", session.run(THEME_READ)["attribute"], "dark")
            check("the onboarding survives a restart",
                  invoke(session, "settings_get", {}).get("onboardingComplete"), True)
        finally:
            session.close()
        data = os.path.join(os.environ["XDG_DATA_HOME"], "app.korvane.desktop", "webview")
        check("web view data lives under the data directory", os.path.isdir(data), True)
        check_setup_failure(app)
        window_checks.run(app, check, start_driver, Session)
        __import__("editor_checks").run(app, check, start_driver, Session)
        __import__("sync_checks").run(app, check, start_driver, Session)
    finally:
        server.close()
        proc.terminate()
        proc.wait(timeout=10)

    if FAILURES:
        print(f"e2e: {len(FAILURES)} check(s) failed: {', '.join(FAILURES)}")
        return 1
    print("e2e: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
