"""Tree and response-viewer figures in the real window (run by hand, not in CI, through window.sh):
the end-to-end road's own timings of a 10,000-request tree and a 44 MB JSON response, plus the page's
own work per filter keystroke (script, style and layout, without the wait for the next frame), each
beside a floor measured in the same run.

Usage (under an X server and a session bus): window.py <korvane_desktop>
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tests", "e2e"))
import e2e  # noqa: E402
import editor_checks as road  # noqa: E402

# Per keystroke: the input event, Vue's update (queued as a microtask before ours), then a forced
# layout of the list. The floor does the same on a field nobody listens to.
KEYS = """const [css, done] = arguments;
const field = css ? document.querySelector(css) : document.body.appendChild(document.createElement('input'));
const list = document.querySelector('.request-list'); const times = [];
const texts = ['r', 're', 'req', 'reque', 'reques', 'request', 'request ', 'request 1', 'request 12', 'request 123', ''];
const step = async (i) => {
  if (i >= texts.length) { if (!css) field.remove(); return done(times.slice(0, -1)) }
  const t = performance.now(); field.value = texts[i]; field.dispatchEvent(new Event('input'));
  await null; void list.offsetHeight; void document.querySelectorAll('.request-item').length;
  times.push(performance.now() - t);
  requestAnimationFrame(() => setTimeout(() => step(i + 1), 20)) };
step(0);"""


# The same keystroke through to the next frame and a task after it, as the road's own figure
# measures, on a field nobody listens to: the wait for a frame alone.
FRAME_FLOOR = """const done = arguments[0]; const field = document.body.appendChild(document.createElement('input')); const times = [];
const step = (i) => { if (i >= 6) { field.remove(); return done(times) }
  const t = performance.now(); field.value = 'request 12'.slice(0, i + 5); field.dispatchEvent(new Event('input'));
  requestAnimationFrame(() => setTimeout(() => { times.push(performance.now() - t); step(i + 1) }, 0)) };
step(0);"""

# One query put in at once: the time to the first match selected, and to the count shown.
SEARCH = """const [q, done] = arguments; const field = document.querySelector('.response-search');
const view = document.querySelector('.response-body .cm-content').cmTile?.root?.view;
const t = performance.now(); field.value = q; field.dispatchEvent(new Event('input')); let first = null;
const poll = () => { const c = document.querySelector('.response-search-count')?.textContent;
  if (first === null && view && view.state.selection.main.from > 0) first = performance.now() - t;
  if (c && c !== '0/0') return done([first, performance.now() - t, c]); setTimeout(poll, 1) }; poll();"""


def fmt(times):
    return ", ".join(f"{t:.1f}" for t in times) + f" (max {max(times):.1f})"


def main():
    app = os.path.abspath(sys.argv[1])
    base = tempfile.mkdtemp(prefix="korvane-bench-")
    home = os.path.join(base, "home")
    os.makedirs(home)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(base, "config"),
                      XDG_DATA_HOME=os.path.join(base, "data"), XDG_CACHE_HOME=os.path.join(base, "cache"))
    # The road's own loopback server (its factory's name has changed over time).
    server = (getattr(road, "json_server", None) or getattr(road, "JsonServer"))()
    proc, driver = e2e.start_driver()
    try:
        session = e2e.Session(driver, app)
        try:
            session.wait_for_page()
            p = road.Page(session, e2e.check)
            p.wait("return !!document.querySelector('.onboarding-modal')", 20)
            p.click(".onboarding-modal button", "Use default")
            root = os.path.join(home, "korvane-collections", "bench")
            os.makedirs(root)
            with open(os.path.join(root, "collection.yaml"), "w") as f:
                f.write("name: Bench\n")
            with open(os.path.join(root, "hello.yaml"), "w") as f:
                f.write(road.request_file("hello", "http://127.0.0.1:9/x"))
            road.open_collection(p, os.path.realpath(root))
            p.click(".request-item")
            road.bench_tree(p, root)
            print("page work per keystroke, floor (a field with no listener) ms: " + fmt(session.run_async(KEYS, None)))
            print("page work per keystroke, tree filter ms:                     " + fmt(session.run_async(KEYS, ".search-box input")))
            print("keystroke to the next frame, floor (a field with no listener) ms: " + fmt(session.run_async(FRAME_FLOOR)))
            road.bench_response(p, root, server)
            for query in ("item 69999", "ITEM 699999", "item 1"):
                p.clear(".response-search")
                time.sleep(0.5)
                first, count, text = session.run_async(SEARCH, query)
                print(f"search {query!r} at once: first match after {first:.0f} ms, count {text} after {count:.0f} ms")
        finally:
            session.close()
    finally:
        server.close()
        proc.terminate()
        proc.wait(timeout=10)


if __name__ == "__main__":
    main()
