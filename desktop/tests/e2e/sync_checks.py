"""Remote sync from the window with a local bare git repository: a workspace made from the
remote in the sync configuration dialog ("Connection OK" first), then a review with incoming,
outgoing and conflicting changes, a diff, a decision and Pull & push. Runs with a profile of its
own. Usable alone: sync_checks.py <path of korvane_desktop>, under run.sh's environment."""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page  # noqa: E402
from page import write  # noqa: E402
from window_checks import Window  # noqa: E402

APP = "document.querySelector('#app')._vnode.component.proxy"


def git(*args, cwd=None):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1")
    return subprocess.run(["git", *args], cwd=cwd, env=env, check=True, capture_output=True, text=True).stdout


def commit_all(folder, message):
    git("add", "-A", cwd=folder)
    git("-c", "user.name=Seed", "-c", "user.email=seed@example.com", "commit", "-q", "-m", message, cwd=folder)
    git("push", "-q", "origin", "HEAD", cwd=folder)


def type_into(w, css, text):
    w.run("""const [css, text] = arguments; const i = document.querySelector(css);
             i.value = text; i.dispatchEvent(new Event('input', {bubbles: true}));""", css, text)


def flow(w, base):
    check = w.check
    remote = os.path.join(base, "team.git")
    seed = os.path.join(base, "seed")
    git("init", "-q", "--bare", "-b", "main", remote)
    git("clone", "-q", remote, seed)
    write(os.path.join(seed, "api", "collection.yaml"), "name: api\n")
    write(os.path.join(seed, "api", "get.yaml"), "v: 1\n")
    commit_all(seed, "seed")

    w.wait("return document.querySelector('.onboarding-modal')", 20)
    w.click(".onboarding-modal button", "Use default")
    w.wait("return !document.querySelector('.onboarding-modal')")

    w.run(f"{APP}.newFromRemote()")
    check("sync: create mode heading", w.wait("return document.querySelector('.sync-config h2')?.textContent"),
          "New workspace from remote")
    check("sync: Create workspace waits for a remote URL",
          w.run("return [...document.querySelectorAll('.sync-config button')].find((b) => b.textContent.trim() === 'Create workspace').disabled"),
          True)
    type_into(w, ".sync-config input:not([type])[autocomplete=off]", remote)
    w.click(".sync-config button", "Test")
    check("sync: the test passes", w.wait("return document.querySelector('.sync-test-result')?.textContent"), "Connection OK")
    check("sync: a pass is not styled as danger", w.shown(".sync-test-result.danger-text"), False)
    w.click(".sync-config button", "Create workspace")
    check("sync: the dialog closes on saving", bool(w.wait("return !document.querySelector('.sync-config')", 20)), True)
    root = w.wait(f"return {APP}.store.settings?.activeWorkspaceRoot?.endsWith('team-workspace') && {APP}.store.settings.activeWorkspaceRoot", 20)
    check("sync: the new workspace is active", bool(root), True)
    if not root:
        return
    check("sync: the remote's files arrive", open(os.path.join(root, "api", "get.yaml")).read(), "v: 1\n")
    git("config", "user.name", "Ann", cwd=root)
    git("config", "user.email", "ann@example.com", cwd=root)

    write(os.path.join(seed, "api", "get.yaml"), "v: theirs\n")
    write(os.path.join(seed, "api", "new.yaml"), "v: new\n")
    commit_all(seed, "remote work")
    write(os.path.join(root, "api", "get.yaml"), "v: mine\n")
    write(os.path.join(root, "api", "mine.yaml"), "v: local\n")

    w.run(f"{APP}.openSyncReview()")
    check("sync: the review opens", w.wait("return document.querySelector('.sync-review h2')?.textContent", 20),
          "Sync remote · Team workspace")
    headings = w.run("return [...document.querySelectorAll('.sync-review h3')].map((h) => h.textContent.trim())")
    check("sync: the review lists each side", headings,
          ["Incoming from remote (1)", "Outgoing (your changes) (1)", "Conflicts (1) · decide to continue"])
    check("sync: apply waits for the conflict's decision",
          w.run("return [...document.querySelectorAll('.sync-review .modal-actions button')].map((b) => b.disabled)"),
          [False, True, True])
    w.click(".sync-row.conflict .button.link", "View diff")
    check("sync: the diff's local header is meta",
          w.wait("return document.querySelector('.sync-diff .meta')?.textContent"), "--- local/api/get.yaml")
    check("sync: the diff shows the removed and added lines",
          w.run("return [...document.querySelectorAll('.sync-diff .del, .sync-diff .add')].map((l) => l.textContent)"),
          ["-v: mine", "+v: theirs"])
    check("sync: the diff heading keeps the file name apart from its link", w.run(
        """const h = document.querySelector('.sync-diff-heading');
           return h.querySelector('.button.link').getBoundingClientRect().left - h.querySelector('strong').getBoundingClientRect().right >= 8"""),
        True)
    w.shot("review-diff")
    w.click(".sync-row.conflict label", "Keep mine")
    w.click(".sync-review .modal-actions button", "Pull & push")
    check("sync: applying closes the review", bool(w.wait("return !document.querySelector('.sync-review')", 20)), True)
    check("sync: the notice sums up the sync", w.wait("return document.querySelector('.notice-banner')?.textContent.replace('×', '').trim()"),
          "Pulled 1 · Pushed 2")
    check("sync: the incoming file is pulled", open(os.path.join(root, "api", "new.yaml")).read(), "v: new\n")
    git("pull", "-q", "origin", "main", cwd=seed)
    check("sync: mine is pushed", open(os.path.join(seed, "api", "get.yaml")).read(), "v: mine\n")
    check("sync: the new local file is pushed", open(os.path.join(seed, "api", "mine.yaml")).read(), "v: local\n")

    w.run(f"{APP}.configureSync(arguments[0], 'Team workspace')", root)
    check("sync: configuring shows the workspace's provider",
          w.wait("return document.querySelector('.sync-config input[type=radio][value=git]')?.checked"), True)
    check("sync: the current origin is not echoed",
          w.run("const i = document.querySelector('.sync-config input:not([type])[autocomplete=off]'); return [i.value, i.placeholder]"),
          ["", "Leave empty to keep the current origin"])
    w.click(".sync-config button", "Cancel")
    check("sync: Cancel closes the dialog", bool(w.wait("return !document.querySelector('.sync-config')")), True)
    s3_flow(w, base, root)


S3RVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                      "core", "tests", "remote", "s3rver", "node_modules", ".bin", "s3rver")


def s3_flow(w, base, root):
    """Path style follows the endpoint until ticked by hand, and a test reaches s3rver."""
    check = w.check
    if not os.path.exists(S3RVER):
        print("skip sync: s3rver is not installed (scripts/setup.sh)")
        return
    import e2e
    port = e2e.free_port()
    os.makedirs(os.path.join(base, "bucket"))
    server = subprocess.Popen([S3RVER, "--address", "127.0.0.1", "--port", str(port), "--directory",
                               os.path.join(base, "bucket"), "--configure-bucket", "team", "--silent"])
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        w.run(f"{APP}.configureSync(arguments[0], 'Team workspace')", root)
        w.wait("return document.querySelector('.sync-config')")
        w.click(".sync-config label", "S3 compatible")
        box = "return document.querySelector('.sync-config input[type=checkbox]').checked"
        check("sync: a new S3 remote starts path-style", w.run(box), True)
        check("sync: the secret field starts empty",
              w.run("return document.querySelector('.sync-config input[type=password]').value"), "")
        type_into(w, ".sync-config input[type=url]", "https://s3.eu-west-1.amazonaws.com")
        check("sync: an AWS endpoint turns path style off", w.run(box), False)
        type_into(w, ".sync-config input[type=url]", f"http://127.0.0.1:{port}")
        check("sync: another endpoint turns it on again", w.run(box), True)
        fields = w.run("return [...document.querySelectorAll('.sync-config .field-row input')].map((i) => i.placeholder)")
        check("sync: the S3 rows", fields, ["auto", "", "team-api", "", ""])
        rows = ".sync-config .field-row input"
        w.run(f"""const v = ['us-east-1', 'team', 'shared', 'S3RVER', 'S3RVER'];
                  document.querySelectorAll('{rows}').forEach((i, n) => {{ i.value = v[n]; i.dispatchEvent(new Event('input')) }})""")
        w.click(".sync-config button", "Test")
        check("sync: the S3 test passes against s3rver",
              w.wait("return document.querySelector('.sync-test-result')?.textContent", 20), "Connection OK")
        w.click(".sync-config input[type=checkbox]")
        type_into(w, ".sync-config input[type=url]", f"http://127.0.0.1:{port}/")
        check("sync: after a change by hand the endpoint leaves path style alone", w.run(box), False)
        w.click(".sync-config button", "Cancel")
    finally:
        server.terminate()
        server.wait(timeout=10)


def run(app, check, start_driver, Session):
    with page.own_profile("korvane-sync-") as (base, _), page.running_driver(start_driver) as driver:
        with page.app_session(Session, driver, app) as session:
            flow(Window(session, check), base)


if __name__ == "__main__":
    import e2e
    run(os.path.abspath(sys.argv[1]), e2e.check, e2e.start_driver, e2e.Session)
    print("sync e2e: " + ("failed: " + ", ".join(e2e.FAILURES) if e2e.FAILURES else "all checks passed"))
    sys.exit(1 if e2e.FAILURES else 0)
