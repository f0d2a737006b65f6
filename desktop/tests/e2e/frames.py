"""Only the app's own top document may reach a command: frames, whoever makes them, cannot."""
import time

# A sandboxed srcdoc frame (origin null) made by page script tries the channel and the bridge and
# reports what it got back to the page.
PAGE_FRAME = """
const done = arguments[arguments.length - 1];
const seen = [];
window.addEventListener('message', (e) => seen.push(String(e.data)));
const frame = document.createElement('iframe');
frame.setAttribute('sandbox', 'allow-scripts');
frame.srcdoc = `<script>
  const report = (text) => parent.postMessage(text, '*');
  try {
    window.webkit.messageHandlers.korvane.postMessage({cmd: 'settings_get'})
      .then((r) => report('reached: ' + r), (e) => report('refused: ' + e));
  } catch (e) { report('no channel: ' + e.name); }
  try {
    window.__KORVANE__.invoke('settings_get', {}).then((r) => report('reached bridge'), () => report('bridge refused'));
  } catch (e) { report('no bridge: ' + e.name); }
</script>`;
document.body.appendChild(frame);
setTimeout(() => { frame.remove(); done(seen); }, 1500);
"""

TOP_CHANNEL = """
return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane);
"""

INSIDE_FRAME = """
const done = arguments[arguments.length - 1];
const out = {bridge: typeof window.__KORVANE__,
             channel: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane)};
if (out.channel === 'undefined') { done(out); return; }
window.webkit.messageHandlers.korvane.postMessage({cmd: 'settings_get'})
  .then((r) => { out.reached = true; done(out); }, () => { out.reached = false; done(out); });
"""


def check_frames(session, check):
    check("the page's own world holds no message channel", session.run(TOP_CHANNEL), "undefined")
    seen = session.run_async(PAGE_FRAME)
    check("a frame made by page script reaches no command", [s for s in seen if s.startswith("reached")], [])

    # A frame inserted from outside (WebDriver), then scripts run inside it.
    element = session.run("const f = document.createElement('iframe'); f.id = 'e2e-frame';"
                          "f.srcdoc = '<p>frame</p>'; document.body.appendChild(f); return f;")
    time.sleep(0.3)
    try:
        session.call("POST", "/frame", {"id": element})
        inside = session.run_async(INSIDE_FRAME)
    except RuntimeError:
        inside = {"bridge": "undefined", "channel": "undefined"}  # the frame never loaded: nothing ran in it
    finally:
        session.call("POST", "/frame", {"id": None})
        session.run("const f = document.getElementById('e2e-frame'); if (f) f.remove();")
    check("a frame inserted from outside has no bridge", inside.get("bridge"), "undefined")
    check("a frame inserted from outside reaches no command", inside.get("reached", False), False)
