"""The main road through the editors in the real window: pick a request, type a URL with a
variable, send it to a loopback server, read the response pretty and raw, search and copy it, save
the file, switch body modes, start the mock server and see its traffic, and save bodies that come
back in their canonical form without the tab turning dirty. Runs with a profile of its own.
Screenshots go to KORVANE_E2E_SCREENSHOT_DIR when it is set; KORVANE_E2E_BENCH=1 adds the timings
of a 10,000-request tree, a 50 MB JSON response, and typing in and saving a 1 MB body (not for CI):
    KORVANE_E2E_ONLY=editor KORVANE_E2E_BENCH=1 KORVANE_E2E_BENCH_PART=body run.sh <korvane_desktop>"""

import json
import os
import time
import urllib.request

import page
from page import STORE, LoopbackServer, request_file, write

ENTER = "\ue007"
JSON_BODY = '{"id":12345678901234567890,"name":"Ada","tags":["a","b"],"price":1.10}'
BIG = {"body": b""}


def json_server():
    """Answers /big* with BIG["body"], anything else with JSON_BODY."""
    return LoopbackServer(lambda handler: (BIG["body"] if handler.path.startswith("/big") else JSON_BODY.encode(),
                                           [("Content-Type", "application/json")]))


def large_body(p):
    """A JSON body of some megabytes: the viewer draws its first MiB, pretty or raw, and says so."""
    BIG["body"] = ("[" + ",".join(f'{{"i":{i},"tag":"item {i}"}}' for i in range(150000)) + "]").encode()
    doc = "document.querySelector('.response-body .cm-content')?.cmTile.root.view.state.doc"
    p.run(f"{STORE}.activeTab.draft.url = '{{{{base}}}}/big'")
    p.click(".send-button")
    p.wait(f"return {doc}?.length > 100000", 60)
    meta = p.run("return [...document.querySelectorAll('.response-meta')].map((e) => e.textContent)")
    p.check("response: a large body's size counts the whole body", meta[1], f"{len(BIG['body'])} B")
    head = p.run(f"const d = {doc}; return [d.length <= {2**20 + 100}, d.line(1).text, d.line(2).text]")
    p.check("response: a large JSON body shows the head of its pretty form", head, [True, "[", "  {"])
    p.check("response: a large body says that only its first MiB is shown", p.text(".response-cut"),
            "Only the first 1 MiB of the body is shown and searched; Copy body copies the whole body.")
    p.click(".response-heading button", "Raw")
    p.check("response: raw shows the first MiB as received",
            p.wait(f"const d = {doc}; return d.length === {2**20} ? d.line(1).text.slice(0, 8) : null", 20), '[{"i":0,')
    p.click(".response-heading button", "Pretty")
    p.check("response: the record holds the whole large body",
            p.run(f"return {STORE}.activeTab.response.body.length"), len(BIG["body"]))
    p.run("navigator.clipboard.writeText = (text) => { window.e2eCopied = text; return Promise.resolve() }")
    # The earlier copy's "Copied" shows for a while, and this body may have come within it.
    p.wait("return [...document.querySelectorAll('.response-heading button')]"
           ".some((b) => b.textContent.trim() === 'Copy body') || null", 20)
    p.click(".response-heading button", "Copy body")
    p.check("response: Copy body copies the whole large body",
            p.wait("return window.e2eCopied === undefined ? null : window.e2eCopied.length", 20), len(BIG["body"]))
    p.run("delete navigator.clipboard.writeText; delete window.e2eCopied")
    # JSON as far as the head goes, but not at its end: once the rest is read it shows raw.
    BIG["body"] = BIG["body"][:-1] + b",}"
    p.click(".send-button")
    p.check("response: a large body that is not JSON at its end shows raw once the rest is read",
            p.wait(f"const d = {doc}; const toggles = [...document.querySelectorAll('.response-heading button')]"
                   ".some((b) => ['Raw', 'Pretty'].includes(b.textContent.trim()));"
                   f" return d && !toggles && d.length === {2**20} ? d.line(1).text.slice(0, 8) : null", 60), '[{"i":0,')
    p.run(f"{STORE}.activeTab.draft.url = '{{{{base}}}}/json'")
    BIG["body"] = b""


class Page(page.Page):
    poll = 0.05
    shot_prefix = "editor"


def open_collection(p, root):
    p.session.run_async(f"const [root, done] = arguments; {STORE}.open(root).then(() => done(true))", root)
    return p.wait(f"return {STORE}.collection?.root === arguments[0]", 10, root)


def main_road(p, root, server):
    check = p.check
    check("editor: the tree lists the request", p.wait("return document.querySelectorAll('.request-item').length"), 1)
    p.click(".request-item")
    check("editor: a click opens the request", p.wait("return document.querySelector('.request-name')?.value"), "hello")

    p.clear(".url-input input")
    p.type(".url-input input", "{{base}}/json")
    check("editor: the URL keeps the reference", p.run(f"return {STORE}.activeTab.draft.url"), "{{base}}/json")
    check("editor: the preview resolves it", p.text(".url-preview"), f"http://127.0.0.1:{server.port}/json")
    check("editor: the reference is marked as known",
          p.run("return document.querySelector('.url-input .mirror .syntax-variable')?.textContent"), "{{base}}")
    check("editor: typing marks the tab dirty", p.run(f"return {STORE}.activeTab.dirty"), True)
    p.shot("typed-url")

    p.click(".send-button")
    check("response: status", p.wait("return document.querySelector('.response-status')?.textContent"), "200")
    meta = p.run("return [...document.querySelectorAll('.response-meta')].map((e) => e.textContent)")
    check("response: time and size", (meta[0].endswith(" ms"), meta[1]), (True, f"{len(JSON_BODY)} B"))
    shown = p.wait("return document.querySelector('.response-body .cm-content')?.innerText")
    check("response: pretty keeps numbers and order",
          shown.replace("\u200b", "").splitlines()[:3], ["{", '  "id": 12345678901234567890,', '  "name": "Ada",'])
    p.shot("response-pretty")
    p.click(".response-heading button", "Raw")
    check("response: raw shows the body as received",
          p.run("return document.querySelector('.response-body .cm-content').innerText.trim()"), JSON_BODY)
    p.click(".response-heading button", "Pretty")

    p.type(".response-search", "A")
    check("response: search counts case-insensitively", p.wait(
        "const t = document.querySelector('.response-search-count')?.textContent; return t && t !== '0/0' ? t : null"), "1/5")
    p.type(".response-search", ENTER)
    check("response: Enter moves to the next match", p.text(".response-search-count"), "2/5")
    p.shot("response-search")
    p.click(".response-heading button", "Copy body")
    check("response: copy says Copied", p.text(".response-heading button:nth-of-type(3)") in ("Copied", None) or
          p.run("return [...document.querySelectorAll('.response-heading button')].some((b) => b.textContent.trim() === 'Copied')"), True)
    large_body(p)

    p.click(".request-title-row button", "Save")
    check("editor: save clears the dirty mark", bool(p.wait(f"return !{STORE}.activeTab.dirty")), True)
    with open(os.path.join(root, "hello.yaml")) as f:
        saved = f.read()
    check("editor: save writes the URL", "url: '{{base}}/json'" in saved or 'url: "{{base}}/json"' in saved, True)

    # Body modes: GraphQL turns GET into POST, and the file holds what the editor stored.
    p.click(".tabs button", "body")
    p.choose("select[aria-label='Request body type']", "graphql")
    check("body: GraphQL makes a GET a POST", p.run(f"return {STORE}.activeTab.draft.method"), "POST")
    p.shot("body-graphql")
    p.click(".request-title-row button", "Save")
    p.wait(f"return !{STORE}.activeTab.dirty")
    with open(os.path.join(root, "hello.yaml")) as f:
        saved = f.read()
    check("body: the mode is saved", "body_mode: graphql" in saved, True)
    check("body: the method is saved", "method: POST" in saved, True)
    check("body: the GraphQL body is saved", p.run(f"return {STORE}.collection.requests[0].request.body"), {"query": ""})
    p.choose("select[aria-label='Request body type']", "urlencoded")
    p.run("""const view = document.querySelector('.code-editor .cm-content').cmTile.root.view;
             view.dispatch({changes: {from: 0, to: view.state.doc.length, insert: 'a=1&b=2'}})""")
    p.click(".request-title-row button", "Save")
    p.wait(f"return !{STORE}.activeTab.dirty")
    with open(os.path.join(root, "hello.yaml")) as f:
        saved = f.read()
    check("body: urlencoded text is saved as typed", ("body_mode: urlencoded" in saved, "a=1&b=2" in saved), (True, True))

    # The examples text blocks saving while it is not a JSON array.
    p.click(".tabs button", "examples")
    p.run("""const view = document.querySelector('.code-editor .cm-content').cmTile.root.view;
             view.dispatch({changes: {from: 0, to: view.state.doc.length, insert: '{}'}})""")
    check("examples: an object is refused", p.text(".field-error"), "Examples must be a JSON array")
    p.click(".request-title-row button", "Save")
    check("examples: the error blocks saving", p.run(f"return {STORE}.activeTab.dirty"), True)
    p.click(".editor-actions button", "Add blank")
    check("examples: Add blank replaces the bad text", p.run(f"return {STORE}.activeTab.draft.examples.map((e) => e.name)"),
          ["Example"])
    p.click(".request-title-row button", "Save")
    check("examples: saving works again", bool(p.wait(f"return !{STORE}.activeTab.dirty")), True)


def mock_road(p):
    check = p.check
    p.click(".mock-tab")
    check("mock: the panel shows", p.wait("return document.querySelector('.mock-panel h2')?.textContent"), "Mock server")
    p.run("const e = document.querySelector('.mock-controls input[type=number]'); e.value = '0'; e.dispatchEvent(new Event('input'))")
    p.click(".mock-controls button", "Start server")
    url = p.wait(f"return {STORE}.mockUrl", 15)
    check("mock: it starts", bool(url), True)
    check("mock: the route serves the example", p.text(".serves-example"), "Example")
    # The GraphQL switch made the request a POST.
    with urllib.request.urlopen(urllib.request.Request(f"{url}/json?x=1", data=b"{}", method="POST"), timeout=10) as resp:
        status = resp.status
    check("mock: the example answers", status, 200)
    row = p.wait("return document.querySelector('.mock-event strong')?.textContent", 10)
    check("mock: the traffic row arrives", row, "/json")
    for _ in range(60):
        with urllib.request.urlopen(urllib.request.Request(f"{url}/json", data=b"{}", method="POST"), timeout=10):
            pass
    p.wait(f"return {STORE}.mockEvents.length === 61", 15)
    check("mock: a long traffic list draws its newest rows first",
          p.wait("return document.querySelectorAll('.mock-event').length === 40"), True)
    p.run("const rows = document.querySelectorAll('.mock-event'); rows[rows.length - 1].scrollIntoView()")
    check("mock: scrolling down draws the rest", p.wait("return document.querySelectorAll('.mock-event').length === 61"),
          True)
    p.run("document.querySelector('.mock-event').scrollIntoView()")
    p.click(".mock-event")
    check("mock: the detail opens", p.wait("return document.querySelector('.mock-detail-bar strong')?.textContent"),
          "Request details")
    check("mock: the traffic list ends above the detail",
          p.run("return document.querySelector('.mock-traffic').getBoundingClientRect().bottom"
                " <= document.querySelector('.mock-detail').getBoundingClientRect().top"), True)
    check("mock: the chosen row alone is marked",
          p.run("return [...document.querySelectorAll('.mock-event')].map((row, i) => row.classList.contains('active') ? i : -1)"
                ".filter((i) => i >= 0)"), [0])
    filter_traffic = ("const e = document.querySelector('.mock-traffic input[type=search]'); e.value = arguments[0]; "
                      "e.dispatchEvent(new Event('input'))")
    p.run(filter_traffic, "/nothing")
    check("mock: a filter that matches no path leaves no row",
          p.wait("return document.querySelectorAll('.mock-event').length === 0"), True)
    p.run(filter_traffic, "")
    check("mock: an emptied filter shows the rows again",
          p.wait("return document.querySelectorAll('.mock-event').length === 61"), True)
    check("mock: an example answer cannot be added", p.text(".mock-detail .hint"),
          "Only responses from the real API can be saved as examples.")
    p.shot("mock-traffic")
    p.click(".mock-controls button", "Stop server")
    check("mock: it stops", bool(p.wait(f"return !{STORE}.mockRunning")), True)


BODY_TEXT = "return document.querySelector('.code-editor .cm-content')?.cmTile.root.view.state.doc.toString()"
BANNER = "return document.querySelector('.change-banner span')?.textContent ?? null"


def body_file(name, body_lines):
    return (f"name: {name}\nmethod: POST\nurl: http://127.0.0.1:9/{name}\nheaders: {{}}\nauth: null\n"
            f"params: {{}}\n{body_lines}\nexamples: []\n")


def paste_body(p, text):
    """Puts `text` into the body editor as a paste does: one user change of the whole document."""
    p.run("""const view = document.querySelector('.code-editor .cm-content').cmTile.root.view;
             view.focus();
             view.dispatch({changes: {from: 0, to: view.state.doc.length, insert: arguments[0]}, userEvent: 'input.paste'})""",
          text)


def stays_clean(p, seconds=3.0):
    """Whether the active tab stays clean and no change banner shows for `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if p.run(f"return {STORE}.activeTab.dirty") or p.run(BANNER):
            return False
        time.sleep(0.1)
    return True


def save_road(p, home):
    """Saving sticks whatever the form of the text: the canonical text shown again after a save or
    a change on disk is no edit, and the page's own writes raise no banner."""
    check = p.check
    root = os.path.join(home, "korvane-collections", "saving")
    os.makedirs(root)
    with open(os.path.join(root, "collection.yaml"), "w") as f:
        f.write("name: Saving\n")
    for name in ("a", "b"):
        with open(os.path.join(root, f"{name}.yaml"), "w") as f:
            f.write(body_file(name, "body: null"))
    check("saving: the collection opens", open_collection(p, os.path.realpath(root)), True)
    p.run(f"{STORE}.select('a.yaml')")
    p.wait("return document.querySelector('.request-name')?.value === 'a'")
    p.click(".tabs button", "body")
    for typed, lines, shown, stored in (
            ("[1, 2]", "body:\n- 1\n- 2", "[\n  1,\n  2\n]", [1, 2]),
            ('{"b":2}', "body:\n  b: 2", '{\n  "b": 2\n}', {"b": 2})):
        paste_body(p, typed)
        check(f"saving: pasting {typed} marks the tab dirty", p.run(f"return {STORE}.activeTab.dirty"), True)
        p.click(".request-title-row button", "Save")
        check(f"saving: {typed} saves and the tab is clean", bool(p.wait(f"return !{STORE}.activeTab.dirty")), True)
        check(f"saving: {typed} comes back as indented JSON", p.wait(BODY_TEXT + f" === {json.dumps(shown)}"), True)
        check(f"saving: after saving {typed} the tab stays clean and no banner shows", stays_clean(p), True)
        with open(os.path.join(root, "a.yaml")) as f:
            saved = f.read()
        check(f"saving: the file holds {typed} in its canonical form", lines in saved, True)
        check(f"saving: the store holds {typed} as saved",
              p.run(f"return {STORE}.collection.requests.find((e) => e.path === 'a.yaml').request.body"), stored)
    check("saving: nothing is left to ask about on closing", p.run(f"return {STORE}.hasDirtyTabs"), False)
    p.shot("saved-json")

    # Two tabs, one dirty: saving the other more than 2 s after the collection was set raises no banner.
    p.run(f"const s = {STORE}; s.activeTab.draft.url += '?edited=1'; s.markDirty(); s.select('b.yaml')")
    p.wait("return document.querySelector('.request-name')?.value === 'b'")
    p.click(".tabs button", "body")
    paste_body(p, '{"x":1}')
    time.sleep(3)
    p.click(".request-title-row button", "Save")
    check("saving: the second tab saves", bool(p.wait(f"return !{STORE}.activeTab.dirty")), True)
    check("saving: our own save raises no banner over the dirty tab", stays_clean(p), True)
    check("saving: the dirty tab keeps its draft",
          p.run(f"return {STORE}.tabs.find((t) => t.path === 'a.yaml').dirty"), True)
    p.run(f"{STORE}.tabs.find((t) => t.path === 'a.yaml').dirty = false")
    p.run(f"{STORE}.closeTab({STORE}.tabs.find((t) => t.path === 'a.yaml').id)")

    # A clean tab whose body file changes on disk shows the new text and stays clean, change after change.
    for n in (1, 2):
        write(os.path.join(root, "b.yaml"), body_file("b", f"body:\n  disk: {n}"))
        shown = json.dumps(f'{{\n  "disk": {n}\n}}')
        check(f"saving: change {n} on disk shows in the clean tab", bool(p.wait(BODY_TEXT + f" === {shown}")), True)
        check(f"saving: after change {n} on disk the tab stays clean", stays_clean(p, 1.5), True)
    p.shot("reloaded-body")


def bench(p, root, server):
    """Figures for the closing note; printed, never checked. KORVANE_E2E_BENCH_PART picks one of
    tree, response and body."""
    part = os.environ.get("KORVANE_E2E_BENCH_PART")
    if part in (None, "tree"):
        bench_tree(p, root)
    if part in (None, "response"):
        bench_response(p, root, server)
    if part in (None, "body"):
        bench_body(p)


# Times each keydown to the frame after it: the keydown, then the next animation frame, then the
# task after that frame (the paint has happened by then).
KEY_TIMER = """
window.__keyTimes = [];
window.__keyTimer = (event) => {
  const t0 = performance.now();
  requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - t0), 0));
};
window.addEventListener('keydown', window.__keyTimer, true);
"""

# A bare editor over the body editor, in the same window: the same extensions (the state's own
# extension list, less the component's update listener, which is its last entry), the same text.
FLOOR_EDITOR = """
const view = document.querySelector('.editor-panel .code-editor .cm-content').cmTile.root.view;
const base = view.state.config.base.slice(0, -1);
const box = view.dom.parentElement.getBoundingClientRect();
const host = document.createElement('div');
host.className = 'code-editor';
host.id = 'bench-floor';
host.style = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:5000;background:var(--surface)`;
document.body.appendChild(host);
const floor = new view.constructor({ state: view.state.constructor.create({ doc: view.state.doc, extensions: base }), parent: host });
window.__floorView = floor;
"""

PLACE_CURSOR = """
const view = arguments[0] === 'floor' ? window.__floorView
  : document.querySelector('.editor-panel .code-editor .cm-content').cmTile.root.view;
// Inside the name of item 5000, just before its number: turn after turn the letters join up.
const at = view.state.doc.toString().indexOf('5000",');
view.focus();
view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
"""


def type_keys(p, count):
    """Types `count` letters with pauses, as a person does, and gives the keydown-to-frame times."""
    p.run("window.__keyTimes = []")
    steps = []
    for _ in range(count):
        steps += [{"type": "keyDown", "value": "x"}, {"type": "keyUp", "value": "x"}, {"type": "pause", "duration": 300}]
    p.session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
    p.session.call("DELETE", "/actions")
    p.wait(f"return window.__keyTimes.length >= {count}", 60)
    return sorted(p.run("return window.__keyTimes"))


def spread(times):
    return times[len(times) // 2], times[int(len(times) * 0.9)]


def bench_body(p):
    """Typing in a body editor holding 1 MB of JSON, against a bare editor with the same text and
    extensions in the same window; Save against the request_save command alone."""
    items = int(os.environ.get("KORVANE_E2E_BENCH_BODY_ITEMS", "9500"))
    body = [{"i": i, "name": f"item {i}", "tags": ["x", "y"], "v": i + 0.5} for i in range(items)]
    p.run(f"{STORE}.openDraft({{ name: 'big body', method: 'POST', url: 'http://127.0.0.1:9/big', body: arguments[0] }}, 'big-body.yaml')", body)
    p.wait("return document.querySelector('.request-name')?.value === 'big body'")
    p.click(".tabs button", "body")
    size = p.wait("return document.querySelector('.editor-panel .code-editor .cm-content')?.cmTile.root.view.state.doc.length", 30)
    print(f"bench body: the body editor holds {size / 1e6:.2f} MB of JSON")
    p.click(".request-title-row button", "Save")
    p.wait(f"return !{STORE}.activeTab.dirty", 60)
    p.run(KEY_TIMER)
    # Each editor types twice, in turns, and keeps its better run: the first run of either pays
    # for warming up the engine.
    floors, apps = [], []
    for turn in range(2):
        p.run(FLOOR_EDITOR)
        p.run(PLACE_CURSOR, "floor")
        floors.append(spread(type_keys(p, 30)))
        if turn == 0:
            p.shot("bench-body-floor")
        p.run("window.__floorView.destroy(); document.getElementById('bench-floor').remove(); delete window.__floorView")
        p.run(PLACE_CURSOR, "app")
        apps.append(spread(type_keys(p, 30)))
    floor = (min(f[0] for f in floors), min(f[1] for f in floors))
    app = (min(a[0] for a in apps), min(a[1] for a in apps))
    p.shot("bench-body-typed")
    p.run("document.activeElement.blur()")
    print("bench body: the draft took the typed text",
          p.wait(f"return JSON.stringify({STORE}.activeTab.draft.body).includes('item ' + 'x'.repeat(60) + '5000')", 10))
    print(f"bench body floor: bare editor keydown to frame median {floor[0]:.1f} ms, p90 {floor[1]:.1f} ms "
          "(the better of two turns, as for the body editor)")
    print(f"bench body: body editor keydown to frame median {app[0]:.1f} ms, p90 {app[1]:.1f} ms "
          f"(ratio {app[0] / floor[0]:.2f} median, {app[1] / floor[1]:.2f} p90)")
    p.session.call("POST", "/timeouts", {"script": 300000})
    timed = p.session.run_async(f"""const [done] = arguments; const s = {STORE}; const tab = s.activeTab;
        const fail = (e) => done(['failed', String(e)]);
        const args = {{ root: s.collection.root, requestPath: tab.path, request: JSON.parse(JSON.stringify(tab.draft)),
                        expectedExamples: JSON.parse(JSON.stringify(tab.savedExamples)) }};
        const t0 = performance.now();
        window.__KORVANE__.invoke('request_save', args).then(() => {{ const t1 = performance.now();
          s.saveDraft().then((ok) => requestAnimationFrame(() => setTimeout(() =>
            done([t1 - t0, performance.now() - t1, ok, tab.dirty]), 0)), fail) }}, fail)""")
    if timed[0] == "failed":
        print(f"bench body: the save failed: {timed[1]}")
        return
    print(f"bench body floor: request_save alone {timed[0]:.0f} ms")
    print(f"bench body: Save {timed[1]:.0f} ms to a clean tab on screen (ratio {timed[1] / timed[0]:.2f}), "
          f"saved {timed[2]}, dirty after {timed[3]}")
    p.run("window.removeEventListener('keydown', window.__keyTimer, true)")


def bench_tree(p, root):
    folder = os.path.join(root, "many")
    for i in range(10000):
        sub = os.path.join(folder, f"f{i % 100:02d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"r{i:05d}.yaml"), "w") as f:
            f.write(request_file(f"Request {i}", f"http://127.0.0.1:9/{i}"))
    start = time.monotonic()
    p.session.run_async("const [root, done] = arguments; window.__KORVANE__.invoke('collection_reload', {root}).then(() => done(1))",
                        os.path.realpath(root))
    print(f"bench tree floor: collection_reload of 10,000 requests alone {time.monotonic() - start:.2f} s")
    start = time.monotonic()
    phases = p.session.run_async(f"""const [done] = arguments; const s = {STORE}; const t0 = performance.now();
        s.reload(true).then(() => {{ const t1 = performance.now();
          requestAnimationFrame(() => setTimeout(() => done([t1 - t0, performance.now() - t1]), 0)) }})""")
    print(f"bench tree: store reload {phases[0]:.0f} ms, then render and paint {phases[1]:.0f} ms")
    p.wait(f"return {STORE}.collection.requests.length > 10000 && document.querySelectorAll('.request-item').length > 5", 60)
    print(f"bench tree: 10,000 requests reloaded and first painted in {time.monotonic() - start:.2f} s")
    per_key = p.session.run_async("""const done = arguments[0];
        const input = document.querySelector('.search-box input'); const times = [];
        const step = (i) => { if (i >= 6) { input.value = ''; input.dispatchEvent(new Event('input'));
                                            return done(times) }
          const t = performance.now(); input.value = 'request 12'.slice(0, i + 5); input.dispatchEvent(new Event('input'));
          requestAnimationFrame(() => setTimeout(() => { times.push(performance.now() - t); step(i + 1) }, 0)) };
        step(0);""")
    print("bench tree: per-keystroke filter ms " + ", ".join(f"{t:.0f}" for t in per_key))


def bench_response(p, root, server):
    parts = [f'{{"i":{i},"name":"item {i}","tags":["x","y"],"v":{i}.5}}' for i in range(int(os.environ.get('KORVANE_E2E_BENCH_ITEMS', '700000')))]
    BIG["body"] = ("[" + ",".join(parts) + "]").encode()
    mb = len(BIG["body"]) / 1e6
    p.run(f"const d = {STORE}.activeTab.draft; d.url = arguments[0]; d.method = 'GET'; d.body_mode = 'auto'; d.body = null",
          f"http://127.0.0.1:{server.port}/big")
    args = {"root": os.path.realpath(root), "request": {"name": "big", "method": "GET", "url": p.run(
        f"return {STORE}.activeTab.draft.url")}, "environment": None, "globals": {}, "runtime": {}, "sendId": "bench-floor"}
    start = time.monotonic()
    p.session.run_async("const [args, done] = arguments; window.__KORVANE__.invoke('request_send', args).then((r) => done(r.status))", args)
    print(f"bench response floor: request_send of it alone {time.monotonic() - start:.2f} s")
    start = time.monotonic()
    p.click(".send-button")
    p.wait(f"return {STORE}.activeTab.response?.status === 200", 120)
    print(f"bench response: in the store after {time.monotonic() - start:.2f} s")
    p.wait("return document.querySelector('.response-status')?.textContent === '200' && "
           "document.querySelector('.response-body .cm-line') !== null", 120)
    print(f"bench response: {mb:.0f} MB JSON sent and shown in {time.monotonic() - start:.2f} s")
    start = time.monotonic()
    # The viewer draws and searches the body's first MiB.
    p.type(".response-search", "item 4999")
    p.wait("const t = document.querySelector('.response-search-count')?.textContent; return t && t !== '0/0'", 60)
    print(f"bench response: search over it in {time.monotonic() - start:.2f} s")
    p.shot("bench-big")


def run(app, check, start_driver, Session):
    with page.own_profile("korvane-editor-") as (_, home):
        server = json_server()
        try:
            with page.running_driver(start_driver) as driver, page.app_session(Session, driver, app) as session:
                p = Page(session, check)
                p.wait("return !!document.querySelector('.onboarding-modal')", 20)
                p.click(".onboarding-modal button", "Use default")
                root = os.path.join(home, "korvane-collections", "editor")
                os.makedirs(root)
                with open(os.path.join(root, "collection.yaml"), "w") as f:
                    f.write(f"name: Editor\nvariables:\n  base: 'http://127.0.0.1:{server.port}'\n")
                with open(os.path.join(root, "hello.yaml"), "w") as f:
                    f.write(request_file("hello", "http://127.0.0.1:9/x"))
                check("editor: the collection opens", open_collection(p, os.path.realpath(root)), True)
                main_road(p, root, server)
                mock_road(p)
                save_road(p, home)
                if os.environ.get("KORVANE_E2E_BENCH") == "1":
                    p.click(".request-item")
                    bench(p, root, server)
        finally:
            server.close()
