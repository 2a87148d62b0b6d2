#!/usr/bin/env python3
"""Counts the include arrows of src/gui that run against the direction the GUI's layers depend on.

src/gui has three layers. Each file belongs to exactly one of them:

  above    the files that make and join the program: the composition root (application.*, corvelgui.*,
           qmlregistration.*), the entry point main.cpp, and the program-level files only the root starts the
           program with: its command-line options (applicationoptions.*), its logging set-up (applicationlogging.*),
           the single-instance guard (singleinstance*), the termination signals (terminationsignals*), the restore of
           the folders at start (startuprestore.*), the translations (translations.*) and the accounts given on the
           command line (accountsetupcommandlinemanager.*);
  core     every other file at the top of src/gui;
  feature  the files of a folder below src/gui (tray/, activity/, creds/, filedetails/, governance/, integration/,
           search/, socketapi/, updater/, wizard/); each folder is one feature.

Dependencies point down: above -> core -> nothing of the GUI above it, feature -> core. An include line is an
arrow that runs the wrong way when it is one of these three kinds:

  core-feature     a core file includes a header of a feature folder;
  feature-feature  a file of one feature folder includes a header of another feature folder;
  up               a core or feature file includes a header of the files above.

Files above may include anything: they make every feature. Includes within one feature folder and includes of
headers outside src/gui (the sync library, Qt) are not arrows. Each include line counts once, its header resolved
the way the compiler resolves it: the including file's folder first, then the GUI library's include folders.
Only quoted includes of .h files found under src/gui are looked at.

    tools/includearrows.py                   # every arrow of every kind, then the count
    tools/includearrows.py --count           # the count of every kind together
    tools/includearrows.py --kind core-feature [--count]
                                             # one kind alone (core-feature is the first rule this tool had)
"""

import argparse
import os
import re
import sys

GUI = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src", "gui")
# The include folders of vorlan_guicore, in the order src/gui/CMakeLists.txt gives them.
INCLUDE_DIRS = ["filedetails", "integration", "", "tray", "updater", "activity", "search", "socketapi"]
# The top-level files above the core, by the name before the first "." or "_" (singleinstance_unix.cpp is the
# single-instance guard's).
ABOVE = {"application", "corvelgui", "qmlregistration", "main", "applicationoptions", "applicationlogging",
         "singleinstance", "terminationsignals", "startuprestore", "translations", "accountsetupcommandlinemanager"}
KINDS = ("core-feature", "feature-feature", "up")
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


def layer(name):
    """"above", "core", or the feature folder the file is in."""
    if "/" in name:
        return name.split("/", 1)[0]
    return "above" if re.split(r"[._]", name, maxsplit=1)[0] in ABOVE else "core"


def kind_of(including, target):
    """The kind of arrow an include of target from including is, or None when it runs the right way."""
    source, destination = layer(including), layer(target)
    if source == "above" or source == destination:
        return None
    if destination == "above":
        return "up"
    if source == "core":
        return "core-feature"
    if destination != "core":
        return "feature-feature"
    return None


def arrows(gui):
    files = sources(gui)
    found = []
    for name in sorted(files):
        with open(os.path.join(gui, name), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                target = resolve(name, match.group(1), files) if match else None
                kind = kind_of(name, target) if target else None
                if kind:
                    found.append((kind, name, number, target))
    return found


def main():
    parser = argparse.ArgumentParser(description="Counts the include arrows of src/gui that run the wrong way.")
    parser.add_argument("--count", action="store_true", help="print the count alone")
    parser.add_argument("--kind", choices=KINDS, action="append", help="count this kind only (may repeat)")
    options = parser.parse_args()
    kinds = set(options.kind or KINDS)
    found = [arrow for arrow in arrows(os.path.normpath(GUI)) if arrow[0] in kinds]
    if not options.count:
        for kind, name, number, target in found:
            print(f"{kind}: {name}:{number} -> {target}")
    print(len(found))


if __name__ == "__main__":
    sys.exit(main())
