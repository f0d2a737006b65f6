"""The application window as a user meets it: onboarding on the first start, a collection opened
from the window, the Escape chain, a file changed on disk under a dirty tab, a panel drag kept
across a restart, and closing the window with two dirty tabs. Runs the app with a profile of its
own, so the other checks' state does not leak in. Screenshots of each state go to
KORVANE_E2E_SCREENSHOT_DIR when it is set."""

import os
import socket
import subprocess
import time

import page
from page import STORE, LoopbackServer, request_file, write

ESCAPE = "\ue00c"


class Window(page.Page):
    shot_prefix = "window"

    def settle(self):
        # Two frames, so the picture shows what the page now holds rather than the last paint.
        self.session.run_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        time.sleep(0.5)


def first_session(w, home):
    check = w.check
    check("window: the first start shows onboarding",
          w.wait("return document.querySelector('.onboarding-modal h2')?.textContent", 20),
          "Choose your collections folder")
    w.shot("onboarding")
    w.key(ESCAPE)
    check("window: Escape leaves the onboarding dialog open", w.shown(".onboarding-modal"), True)
    w.run("document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))")
    check("window: a press on its backdrop leaves it open", w.shown(".onboarding-modal"), True)
    w.click(".onboarding-modal button", "Use default")
    check("window: Use default closes the onboarding",
          bool(w.wait("return !document.querySelector('.onboarding-modal')")), True)
    check("window: an empty workspace welcomes the user", w.text(".welcome-card h1"), "Your workspace is ready")
    w.shot("empty-workspace")

    w.click(".topbar .button.primary", "New collection")
    check("window: New collection asks for a name", w.run("return document.querySelector('.modal input').value"), "My API")
    w.shot("new-collection")
    w.run("const i = document.querySelector('.modal input'); i.value = 'Shop API'; i.dispatchEvent(new Event('input'))")
    w.click(".modal button", "Create")
    root = w.wait(f"return {STORE}.collection?.root", 10)
    check("window: Create opens the new collection", root,
          os.path.join(os.path.realpath(home), "korvane-collections", "shop-api"))
    check("window: the work area shows its empty state", w.text(".empty-state h2"), "Open a request")
    w.shot("collection-open")

    # Requests written by another program arrive through the watcher and a reload.
    write(os.path.join(root, "a.yaml"), request_file("Get A", "http://127.0.0.1:9/a"))
    write(os.path.join(root, "b.yaml"), request_file("Get B", "http://127.0.0.1:9/b"))
    check("window: files written on disk are reloaded",
          w.wait(f"return {STORE}.collection.requests.length === 2"), True)

    # Two tabs with unsaved edits, made as the editor makes them.
    for path in ("a.yaml", "b.yaml"):
        w.run(f"const s = {STORE}; s.select(arguments[0]); s.activeTab.draft.url += '?edited=1'; s.markDirty()", path)
    check("window: two tabs are dirty", w.run(f"return {STORE}.tabs.filter((t) => t.dirty).length"), 2)
    check("window: the tabs show their dirty dots", w.run("return document.querySelectorAll('.request-tabs-bar .dirty-dot').length"), 2)

    # The Escape chain: the question over a dialog goes first, then the dialog, then the menu.
    w.run("document.querySelector('.import-menu').open = true")
    w.key(ESCAPE)
    check("window: Escape closes the Import / Export menu",
          w.run("return document.querySelector('.import-menu').open"), False)
    w.run("document.querySelector('.import-menu').open = true")
    w.shot("import-menu")
    w.run("document.querySelector('.import-menu').open = false")
    w.run("[...document.querySelectorAll('.menu-popover button')].find((b) => b.textContent.trim() === 'Import from URL…').click()")
    check("window: Import from URL opens its dialog", w.wait("return document.querySelector('.modal h2')?.textContent"), "Import from URL")
    w.shot("import-url")
    w.run("document.querySelector('.request-tabs-bar .tab-close').click()")
    check("window: closing a dirty tab asks first",
          w.wait("return document.querySelector('.decision-modal p')?.textContent"), "“Get A” has unsaved changes.")
    w.shot("unsaved-question")
    w.key(ESCAPE)
    check("window: Escape answers the question first and keeps the tab",
          (w.shown(".decision-modal"), w.shown(".modal-backdrop:not(.decision-backdrop) .modal"),
           w.run(f"return {STORE}.tabs.length")), (False, True, 2))
    w.key(ESCAPE)
    check("window: the next Escape closes the dialog", w.shown(".modal-backdrop"), False)

    # A file changed on disk while a tab is dirty: the banner, and nothing reloaded.
    time.sleep(2.2)
    write(os.path.join(root, "a.yaml"), request_file("Get A", "http://127.0.0.1:9/changed"))
    check("window: a file changed on disk under a dirty tab shows the banner",
          w.wait("return document.querySelector('.change-banner span')?.textContent"), "A YAML file changed on disk.")
    check("window: the drafts are kept", w.run(f"return {STORE}.tabs.filter((t) => t.dirty).length"), 2)
    w.shot("change-banner")

    # Panel drag, stored at the end of the drag.
    before = w.run("return document.querySelector('.sidebar').getBoundingClientRect().width")
    w.drag(".sidebar-resizer", 50, 0)
    after = w.run("return document.querySelector('.sidebar').getBoundingClientRect().width")
    check("window: dragging the sidebar divider 50 px right widens the sidebar", after - before, 50)
    check("window: the width is stored at the end of the drag",
          w.run("return localStorage.getItem('korvane.panel.sidebar')"), str(round(after)))
    w.drag(".response-resizer", 0, -40)
    check("window: dragging the response divider up makes the panel taller",
          w.run("return localStorage.getItem('korvane.panel.response')"), "300")

    # Collection settings: a latency range typed with blanks is saved as a range.
    w.click(".topbar .button", "Collection settings")
    check("window: Collection settings opens",
          w.wait("return document.querySelector('.collection-settings h2')?.textContent"), "Collection settings")
    w.run("""const i = [...document.querySelectorAll('.collection-settings .field-label')]
             .find((l) => l.textContent.trim().startsWith('Latency')).querySelector('input');
             i.value = '100 - 300'; i.dispatchEvent(new Event('input', {bubbles: true}));""")
    w.shot("collection-settings")
    w.run("[...document.querySelectorAll('.collection-settings button')].find((b) => b.textContent.trim() === 'Save collection').click()")
    check("window: the latency is saved as a range",
          w.wait(f"return JSON.stringify({STORE}.collection.meta.mock?.latency_ms)"), '{"min":100,"max":300}')
    check("window: saving closes the dialog", bool(w.wait("return !document.querySelector('.collection-settings')")), True)

    # Application settings: the dark theme is chosen and stored at once.
    w.click(".topbar .button", "Settings")
    check("window: Application settings opens",
          w.wait("return document.querySelector('.application-settings h2')?.textContent"), "Application settings")
    w.run("""const s = document.querySelector('select[aria-label="Color theme"]');
             s.value = 'dark'; s.dispatchEvent(new Event('change'));""")
    w.shot("settings-dark")
    w.key(ESCAPE)
    check("window: Escape closes the settings and the dark theme stays",
          (w.shown(".application-settings"), w.run("return document.documentElement.getAttribute('data-theme')"),
           w.run("return localStorage.getItem('korvane.theme')")), (False, "dark", "dark"))

    w.run("document.documentElement.setAttribute('data-theme', 'dark')")
    w.shot("dark")
    w.run("document.documentElement.setAttribute('data-theme', 'light')")
    w.shot("light")
    w.run("document.documentElement.setAttribute('data-theme', 'dark')")
    frame = 1280 - w.run("return window.innerWidth")
    w.session.call("POST", "/window/rect", {"width": 900 + frame, "height": 820})
    w.shot("narrow")
    w.session.call("POST", "/window/rect", {"width": 1280, "height": 820})
    time.sleep(0.3)

    # Closing the window with two dirty tabs: the question, then Save saves both and closes.
    w.run("window.__KORVANE__.invoke('shell_window_close', {})")
    check("window: closing with two dirty tabs asks",
          w.wait("return document.querySelector('.decision-modal p')?.textContent"),
          "2 request tabs have unsaved changes.")
    w.shot("close-question")
    try:
        w.run("[...document.querySelectorAll('.decision-modal button')].find((b) => b.textContent.trim() === 'Save').click()")
    except RuntimeError:
        pass
    deadline = time.monotonic() + 10
    saved = {}
    while time.monotonic() < deadline:
        saved = {p: open(os.path.join(root, p)).read() for p in ("a.yaml", "b.yaml")}
        if all("edited=1" in text for text in saved.values()):
            break
        time.sleep(0.1)
    check("window: Save saves both tabs", [("edited=1" in saved.get(p, "")) for p in ("a.yaml", "b.yaml")], [True, True])
    gone = False
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not gone:
        try:
            w.session.call("GET", "/title")
            time.sleep(0.2)
        except (RuntimeError, OSError):
            gone = True
    check("window: the window closes after saving", gone, True)
    return root, round(after)


def cookie_server():
    """Sets a cookie on every answer, on 127.0.0.1."""
    return LoopbackServer(lambda handler: (b"ok", [("Set-Cookie", "e2e_cookie=yum; Path=/")]))


APP = "document.querySelector('#app')._vnode.component.proxy"


def check_cookies(w):
    """A cookie set by a loopback server is listed in the cookie manager and removed there."""
    check = w.check
    server = cookie_server()
    try:
        url = f"http://127.0.0.1:{server.port}/set"
        w.run(f"const s = {STORE}; s.newRequest(); s.activeTab.draft.url = arguments[0]; s.sendDraft()", url)
        check("window: the send reaches the cookie server",
              w.wait(f"return {STORE}.activeTab.response?.status"), 200)
        w.run(f"{APP}.openDialog('cookies')")
        check("window: the cookie manager lists the cookie",
              w.wait("return document.querySelector('.cookie-manager .cookie-row strong')?.textContent"), "e2e_cookie")
        w.shot("cookies")
        w.run("document.querySelector('.cookie-manager .cookie-row .icon-button').click()")
        check("window: removing asks first",
              w.wait("return document.querySelector('.prompt-modal h2')?.textContent"), "Delete cookie?")
        w.run("document.querySelector('.prompt-modal button[type=submit]').click()")
        check("window: the removed cookie is gone",
              w.wait("return document.querySelector('.cookie-manager .table-empty')?.textContent"),
              "No cookies apply to this URL.")
        w.key(ESCAPE)
    finally:
        server.close()


DIALOG_ANSWER = "window.__KORVANE__.invoke('__korvane_test_dialog_answer', { path: arguments[0] })"


def click_text(w, css, label):
    w.run("""const [css, label] = arguments;
             [...document.querySelectorAll(css)].find((b) => b.textContent.trim() === label).click();""", css, label)
    time.sleep(0.15)


def check_tls_profile(w, home):
    """A client certificate chosen through the native dialogs is saved as the domain's TLS profile."""
    check = w.check
    cert, key = os.path.join(home, "client.crt"), os.path.join(home, "client.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=e2e client", "-days", "1"], check=True, capture_output=True)
    click_text(w, ".topbar .button", "Settings")
    click_text(w, ".application-settings .settings-tabs button", "Certificates")
    w.run("""const i = document.querySelector('.tls-editor input');
             i.value = 'api.e2e.test'; i.dispatchEvent(new Event('input'));""")
    for index, path in enumerate((cert, key)):
        w.run(DIALOG_ANSWER, path)
        w.run("document.querySelectorAll('.tls-editor .path-picker button')[arguments[0]].click()", index)
        time.sleep(0.2)
    w.shot("tls-profile")
    click_text(w, ".tls-editor button", "Save certificate")
    check("window: Save certificate closes the settings",
          bool(w.wait("return !document.querySelector('.application-settings')")), True)
    saved = w.run(f"return {STORE}.settings.tlsProfiles.map((p) => [p.domain, p.certificatePath, p.privateKeyPath, p.rootCaPath ?? null])")
    check("window: the TLS profile is saved", saved, [["api.e2e.test", cert, key, None]])


def check_export(w, root):
    """Export through the save dialog after Discard: the file is written, the draft stays dirty."""
    check = w.check
    target = os.path.join(os.path.dirname(root), "shop.korvane.json")
    dirty = w.run(f"return {STORE}.tabs.filter((t) => t.dirty).length")
    w.run(DIALOG_ANSWER, target)
    click_text(w, ".menu-popover button", "Export Korvane collection…")
    check("window: exporting with a dirty tab asks first",
          w.wait("return document.querySelector('.decision-modal p')?.textContent"),
          "open requests has unsaved changes." if dirty == 1 else f"{dirty} request tabs have unsaved changes.")
    click_text(w, ".decision-modal button", "Discard")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not os.path.exists(target):
        time.sleep(0.1)
    check("window: the collection is exported to the chosen file", os.path.exists(target), True)
    check("window: Discard before an export leaves the tabs dirty",
          w.run(f"return {STORE}.tabs.filter((t) => t.dirty).length"), dirty)


# The active tab of a settings dialog: its underline's width, and whether it has the accent colour.
ACTIVE_UNDERLINE = """
const tab = document.querySelector(arguments[0] + ' .settings-tabs button.active');
const probe = document.createElement('span');
probe.style.color = 'var(--accent)';
tab.appendChild(probe);
const accent = getComputedStyle(probe).color;
probe.remove();
const style = getComputedStyle(tab);
return [style.borderBottomWidth, style.borderBottomStyle, style.borderBottomColor === accent];
"""

# The rows of a variable table: the Type select as tall as the inputs beside it, and whether the
# table's scroll container scrolls sideways (a scroll bar through "+ Add variable").
VARIABLE_ROWS = """
const table = document.querySelector(arguments[0] + ' .variable-table');
const row = table.querySelector('.variable-table-row');
const heights = [...row.querySelectorAll('input, select')].map((e) => Math.round(e.getBoundingClientRect().height));
let box = table.parentElement;
while (box && getComputedStyle(box).overflowX === 'visible') box = box.parentElement;
return { heights, sideways: box.scrollWidth > box.clientWidth };
"""

# Whether the tab bar's tabs keep clear of its scroll bar: every tab ends inside the bar's client box.
TAB_BAR = """
const bar = document.querySelector('.request-tabs-bar');
const top = bar.getBoundingClientRect().top + bar.clientTop;
const bottom = Math.max(...[...bar.querySelectorAll('.open-request-tab')].map((t) => t.getBoundingClientRect().bottom));
const style = getComputedStyle(bar);
const strip = bar.offsetHeight - bar.clientHeight - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
return { overflows: bar.scrollWidth > bar.clientWidth, clear: bottom <= top + bar.clientHeight + 0.5, strip: strip > 0 };
"""


def variable_rows(w, width, dialog, what, shot):
    """The variable table in `dialog`: one height for the row's fields, no sideways scrolling;
    then a screenshot, and the dialog closed."""
    rows = w.run(VARIABLE_ROWS, dialog)
    w.check(f"looks: at {width} px the Type select of {what} is as tall as the inputs", len(set(rows["heights"])), 1)
    w.check(f"looks: at {width} px {what} need no sideways scrolling", rows["sideways"], False)
    w.shot(shot)
    w.key(ESCAPE)


def looks(w, width, height):
    """The settings tabs, the variable tables, the tab bar and a failed exchange at one window size."""
    check = w.check
    frame = w.session.call("GET", "/window/rect")["width"] - w.run("return window.innerWidth")
    w.session.call("POST", "/window/rect", {"width": width + frame, "height": height})
    time.sleep(0.4)
    check(f"looks: the window is {width} px wide", w.run("return window.innerWidth"), width)

    w.run(f"{APP}.openDialog('collection')")
    w.wait("return !!document.querySelector('.collection-settings')")
    check(f"looks: at {width} px the active Collection settings tab is underlined in the accent colour",
          w.run(ACTIVE_UNDERLINE, ".collection-settings"), ["2px", "solid", True])
    click_text(w, ".collection-settings .settings-tabs button", w.run(
        "return [...document.querySelectorAll('.collection-settings .settings-tabs button')][1].textContent.trim()"))
    if not w.shown(".environment-editor .variable-table"):
        click_text(w, ".environment-list .add-row", "+ New environment")
    if not w.shown(".environment-editor .variable-table-row"):
        click_text(w, ".environment-editor .add-row", "+ Add variable")
        click_text(w, ".environment-editor .add-row", "+ Add variable")
    variable_rows(w, width, ".environment-editor", "the environment's variables", f"environments-{width}")

    w.run(f"{APP}.openDialog('settings')")
    w.wait("return !!document.querySelector('.application-settings')")
    check(f"looks: at {width} px the active Application settings tab is underlined in the accent colour",
          w.run(ACTIVE_UNDERLINE, ".application-settings"), ["2px", "solid", True])
    if not w.shown(".application-settings .variable-table-row"):
        click_text(w, ".application-settings .add-row", "+ Add variable")
    variable_rows(w, width, ".application-settings", "the global variables", f"settings-{width}")

    while w.run(f"return {STORE}.tabs.length") < 12:
        w.run(f"{STORE}.newRequest()")
    w.settle()
    bar = w.run(TAB_BAR)
    check(f"looks: at {width} px the tabs overflow the bar, and its scroll bar has a strip of its own below them",
          bar, {"overflows": True, "clear": True, "strip": True})
    w.shot(f"tabs-{width}")

    w.run(f"const s = {STORE}; s.activeTab.draft.url = arguments[0]; s.sendDraft()",
          f"http://127.0.0.1:{free_port()}/refused")
    check(f"looks: at {width} px a refused connection fails", w.wait(f"return {STORE}.activeTab.response?.status === 0"), True)
    w.wait("return !!document.querySelector('.network-error')")
    check(f"looks: at {width} px a failed exchange shows its error and no empty body",
          (w.shown(".network-error"), w.shown(".response-content .response-body")), (True, False))
    check(f"looks: at {width} px a failed exchange has nothing to copy",
          w.run("return [...document.querySelectorAll('.response-heading button')]"
                ".find((b) => b.textContent.trim() === 'Copy body').disabled"), True)
    w.shot(f"failed-{width}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def second_session(w, root, width):
    check = w.check
    check("window: the collection opens again after a restart",
          w.wait(f"return {STORE}.collection?.root", 20), root)
    check("window: no onboarding after a restart", w.shown(".onboarding-modal"), False)
    check("window: the dark theme is kept across a restart",
          w.run("return document.documentElement.getAttribute('data-theme')"), "dark")
    check("window: the dragged sidebar width is kept across a restart",
          w.wait("return document.querySelector('.sidebar')?.getBoundingClientRect().width"), width)
    w.shot("restarted")
    w.run("document.activeElement && document.activeElement.blur()")
    w.chord("k")
    check("window: Ctrl+K focuses the request filter",
          w.run("return document.activeElement?.closest('.sidebar') !== null && document.activeElement.tagName"), "INPUT")
    tabs = w.run(f"return {STORE}.tabs.length")
    w.chord("n")
    check("window: Ctrl+N opens a new request tab", w.run(f"return {STORE}.tabs.length"), tabs + 1)
    w.chord("w")
    check("window: Ctrl+W on a new unsaved tab asks first",
          w.wait("return document.querySelector('.decision-modal p')?.textContent"), "“New request” has unsaved changes.")
    w.key(ESCAPE)
    check("window: Cancel keeps the tab", w.run(f"return {STORE}.tabs.length"), tabs + 1)
    check_cookies(w)
    check_export(w, root)
    check_tls_profile(w, os.path.dirname(os.path.dirname(root)))
    for size in ((1600, 1000), (900, 820)):
        looks(w, *size)
    w.session.call("POST", "/window/rect", {"width": 1280, "height": 820})


def run(app, check, start_driver, Session):
    """Own profile, own driver: the environment the app inherits decides its folders."""
    with page.own_profile("korvane-window-") as (_, home), page.running_driver(start_driver) as driver:
        root, width = None, None
        with page.app_session(Session, driver, app) as session:
            root, width = first_session(Window(session, check), home)
        if root:
            with page.app_session(Session, driver, app) as session:
                second_session(Window(session, check), root, width)
