"""Where the memory of the start-up benchmark's processes goes (run by hand, through run.sh --map):
starts the app and the bare window as startup.py does, waits as long after their first frames, and
prints per process kind (UI, web, network) the PSS of each group of mappings for both, largest
difference first, with the threads each UI process runs. The bare window paints as the app does
(startup.app_painting), so the map shows what the app adds at equal painting.

Usage (under an X server and a session bus):
  memory_map.py <korvane_desktop> <app probe .so> <bare_window> [built page folder, for the floor to show]
"""

import collections
import os
import re
import sys
import time

from startup import SETTLE_S, app_painting, started, stop, tree

MIB = 1024.0
HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")


def kind_of(pid, root):
    if pid == root:
        return "ui"
    name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(name, name)


def group_of(path, size_kib, perms):
    if path.startswith("["):
        return path
    if path:
        return os.path.basename(path.split(" (deleted)")[0])
    # Anonymous memory by the shape that gives away its owner: thread stacks are 8 MiB (and a guard
    # page), malloc's thread arenas reserve 64 MiB, the script engine reserves far more.
    if perms == "---p":
        return "anon reserved"
    if 8192 <= size_kib <= 8200:
        return "anon 8 MiB (thread stack)"
    if size_kib <= 1024:
        return "anon small"
    if size_kib <= 65536:
        return "anon up to 64 MiB"
    return "anon larger"


def groups(pid):
    out = collections.Counter()
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = HEADER.match(line)
            if head:
                start, end, perms, path = head.groups()
                current = group_of(path.strip(), (int(end, 16) - int(start, 16)) // 1024, perms)
            elif line.startswith("Pss:") and current is not None:
                out[current] += int(line.split()[1])
    return out


def threads(pid):
    names = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().strip()] += 1
        except OSError:
            pass
    return names


def snapshot(command, probe=None, env=None):
    proc = started(command, probe, env)[0]
    try:
        time.sleep(SETTLE_S)
        by_kind = {}
        for p in tree(proc.pid):
            kind = kind_of(p, proc.pid)
            by_kind.setdefault(kind, collections.Counter()).update(groups(p))
        return by_kind, threads(proc.pid)
    finally:
        stop(proc)


def main():
    app, probe, *floor_command = (os.path.abspath(a) for a in sys.argv[1:])
    floor, floor_threads = snapshot(floor_command, env=app_painting())
    ours, our_threads = snapshot([app], probe)
    for kind in sorted(set(floor) | set(ours)):
        a, b = ours.get(kind, collections.Counter()), floor.get(kind, collections.Counter())
        print(f"== {kind}: app {sum(a.values()) / MIB:.1f} MiB, bare {sum(b.values()) / MIB:.1f} MiB")
        rows = sorted(set(a) | set(b), key=lambda g: -abs(a[g] - b[g]))
        for g in rows[:25]:
            print(f"  {a[g] / MIB:8.2f} {b[g] / MIB:8.2f} {(a[g] - b[g]) / MIB:+8.2f}  {g}")
    print("== UI threads (app / bare):")
    for name in sorted(set(our_threads) | set(floor_threads)):
        print(f"  {our_threads[name]:3} {floor_threads[name]:3}  {name}")


if __name__ == "__main__":
    main()
