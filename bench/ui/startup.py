"""Start-up benchmark of the page (run by hand, not in CI): the time from process start to the
page's first interactive frame, and the total PSS (and anonymous memory) of the UI, web and network
processes, for the app, for a bare GTK + WebKitGTK window showing a one-line page (the floor), and
for the same bare window showing the built page without the desktop shell (the page's own share),
measured in the same run, interleaved round by round; the figures compared are medians. The app is
measured at its first start (the onboarding dialog over the page) and at a later one ("later").
All of them start as a user starts them and report their first frame through the same code
(first_frame.c; the app through the preloaded probe app_probe.c), so no driver session weighs on
one side only.

Without a GPU the app asks WebKit for CPU painting (desktop/src/shell/painting.cpp), where the bare
window keeps WebKit's GPU painting on the software rasteriser. The bare window as it is stays the
floor of the goal; a second floor ("bare cpu", the bare window painting as the app does) shows what
the app adds at equal painting, and the built page in the bare window paints as the app does, so its
row stays the page's own share.

Usage (under an X server and a session bus, e.g. through run.sh):
  startup.py <korvane_desktop> <app probe .so> <bare_window> <built page folder> [rounds]
"""

import os
import signal
import statistics
import subprocess
import sys
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
APP_ID = "app.korvane.desktop"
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


def memory_kib(pid):
    """PSS and anonymous memory (heaps, stacks, the page's scripts and pictures: everything but
    mapped files) of the process tree. PSS splits the pages of the libraries among every process
    on the machine that maps them, so it moves with whatever else runs; the anonymous figure does
    not."""
    pss = anonymous = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Anonymous:"):
                        anonymous += int(line.split()[1])
        except OSError:
            pass
    return pss, anonymous


def started(command, probe=None, env=None):
    """Starts `command` (with the app's first-frame probe preloaded when given, with `env` added
    to the environment) and waits for its first-frame report: the process, the time from its start
    to the frame, and the share of that from the page's time origin."""
    env = dict(os.environ, **(env or {}))
    if probe:
        env["LD_PRELOAD"] = probe
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, env=env)
    for line in proc.stdout:
        if line.startswith("interactive "):
            frame, page = (float(x) for x in line.split()[1:3])
            return proc, frame - start_epoch_ms(proc.pid), page
    raise RuntimeError(f"{command[0]} ended before its first frame")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)


def measured_round(command, probe=None, env=None):
    proc, startup, page = started(command, probe, env)
    try:
        time.sleep(SETTLE_S)
        return (startup, *memory_kib(proc.pid), page)
    finally:
        stop(proc)


def _mesa_true(value):
    return value is not None and value.lower() in ("1", "y", "yes", "t", "true")


def app_painting():
    """The environment under which a web view paints as the app's does: empty when the app keeps
    WebKit's own choice (a GPU can draw, or the environment already chose), else CPU painting."""
    if "WEBKIT_SKIA_ENABLE_CPU_RENDERING" in os.environ:
        return {}
    try:
        gpu = any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        gpu = False
    if gpu and not _mesa_true(os.environ.get("LIBGL_ALWAYS_SOFTWARE")):
        return {}
    return {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}


def onboarded_config():
    """A configuration folder whose settings say the user has chosen a collections folder: every
    start but the very first opens this way, without the onboarding dialog over the page."""
    root = os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config")) + "-onboarded"
    os.makedirs(os.path.join(root, APP_ID), exist_ok=True)
    with open(os.path.join(root, APP_ID, "settings.json"), "w") as f:
        f.write('{"collectionsRoot": "", "onboardingComplete": true}')
    return root


def main():
    app, probe, bare, page = (os.path.abspath(a) for a in sys.argv[1:5])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    later = {"XDG_CONFIG_HOME": onboarded_config()}
    painting = app_painting()
    results = {"app": [], "later": [], "page": [], "bare": []}
    if painting:
        results["bare cpu"] = []
    for _ in range(rounds):
        results["bare"].append(measured_round([bare]))
        if painting:
            results["bare cpu"].append(measured_round([bare], env=painting))
        results["page"].append(measured_round([bare, page], env=painting))
        results["app"].append(measured_round([app], probe))
        results["later"].append(measured_round([app], probe, later))
    medians = {}
    for name, runs in results.items():
        medians[name] = [statistics.median(r[i] for r in runs) for i in range(3)]
        print(f"{name:8} start to interactive: " + ", ".join(f"{r[0]:.0f}" for r in runs) + " ms;"
              f" PSS: " + ", ".join(f"{r[1] / 1024:.1f}" for r in runs) + " MiB;"
              f" anonymous: " + ", ".join(f"{r[2] / 1024:.1f}" for r in runs) + " MiB;"
              f" of the start, page load to first frame: " + ", ".join(f"{r[3]:.0f}" for r in runs) + " ms")
    for floor in ("bare", "bare cpu"):
        if floor not in medians:
            continue
        floor_ms, floor_kib, floor_anonymous = medians[floor]
        goal = " (goal <= 1.2 for both)" if floor == "bare" else ""
        for name in ("app", "later", "page"):
            ms, kib, anonymous = medians[name]
            print(f"median {name:5} / {floor}: start {ms:.0f} / {floor_ms:.0f} ms = {ms / floor_ms:.2f},"
                  f" PSS {kib / 1024:.1f} / {floor_kib / 1024:.1f} MiB = {kib / floor_kib:.2f}{goal};"
                  f" anonymous {anonymous / 1024:.1f} / {floor_anonymous / 1024:.1f} MiB = {anonymous / floor_anonymous:.2f}")


if __name__ == "__main__":
    main()
