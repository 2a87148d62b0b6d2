#!/usr/bin/env python3
"""Counts the include arrows of src/gui that run back up.

The GUI core is the files at the top of src/gui; the feature folders below it (tray/, activity/, filedetails/,
wizard/, integration/, socketapi/, ...) build on the core. An arrow runs back up when a core file includes a
header of a feature folder. The composition root (application.*, corvelgui.*, qmlregistration.*) makes and
joins every feature, so its includes are not counted; main.cpp, the program's entry point, is a top-level file and
counts. Each include line counts once, resolved the way the
compiler resolves it: the including file's folder first, then the GUI library's include folders.

    tools/includearrows.py            # the count and every arrow
    tools/includearrows.py --count    # the count alone
"""

import os
import re
import sys

GUI = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src", "gui")
# The include folders of vorlan_guicore, in the order src/gui/CMakeLists.txt gives them.
INCLUDE_DIRS = ["filedetails", "integration", "", "tray", "updater", "activity", "search", "socketapi"]
ROOT = {"application.h", "application.cpp", "corvelgui.h", "corvelgui.cpp", "qmlregistration.h",
        "qmlregistration.cpp"}
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def sources(gui):
    found = set()
    for folder, _, names in os.walk(gui):
        for name in names:
            if name.endswith((".h", ".cpp")):
                found.add(os.path.relpath(os.path.join(folder, name), gui))
    return found


def resolve(including, header, files):
    for base in [os.path.dirname(including)] + INCLUDE_DIRS:
        candidate = os.path.normpath(os.path.join(base, header))
        if candidate in files:
            return candidate
    return None


def arrows_back_up(gui):
    files = sources(gui)
    arrows = []
    for name in sorted(files):
        if "/" in name or name in ROOT:
            continue
        with open(os.path.join(gui, name), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                target = resolve(name, match.group(1), files) if match else None
                if target and "/" in target:
                    arrows.append((name, number, target))
    return arrows


def main():
    arrows = arrows_back_up(os.path.normpath(GUI))
    if "--count" not in sys.argv[1:]:
        for name, number, target in arrows:
            print(f"{name}:{number} -> {target}")
    print(len(arrows))


if __name__ == "__main__":
    main()
