#!/usr/bin/env python3
"""Compares a synced local folder with the server's copy of it as its user would: every file and folder the server
holds is in the local folder, each file with the same content, and every local file and folder is on the server,
except what the sync leaves out by its own rules (its journal, its logs, the folder-settings file it writes,
the exclude lists), which the program's own tool vorlan-excludedfiles lists. Prints each difference and exits 1
when there is one; names what was left out.
  tools/comparetrees.py <vorlan-excludedfiles> <configuration folder> <local folder> <server folder>
"""

import filecmp
import os
import subprocess
import sys


def tree(root):
    """Every entry below root, relative, folders ending in "/"."""
    entries = set()
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative + "/"
        entries.update(prefix + d + "/" for d in dirs)
        entries.update(prefix + f for f in files)
    return entries


def main():
    tool, confdir, local, server = sys.argv[1:5]
    listing = subprocess.run([tool, "--confdir", confdir, local], check=True, capture_output=True, text=True)
    left_out = [line for line in listing.stdout.splitlines() if line]

    def is_left_out(path):
        return any(path == entry or (entry.endswith("/") and path.startswith(entry)) for entry in left_out)

    local_entries, server_entries = tree(local), tree(server)
    differences = []
    for path in sorted(server_entries - local_entries):
        differences.append("Only on the server: " + path)
    for path in sorted(local_entries - server_entries):
        if not is_left_out(path):
            differences.append("Only in the local folder: " + path)
    for path in sorted(local_entries & server_entries):
        if not path.endswith("/") and not filecmp.cmp(os.path.join(local, path), os.path.join(server, path),
                                                     shallow=False):
            differences.append("Different content: " + path)
    for path in sorted(local_entries & server_entries):
        if is_left_out(path):
            differences.append("On the server though the sync leaves it out: " + path)
    if left_out:
        print("  left out by the sync's own rules: " + ", ".join(left_out))
    for line in differences:
        print("  " + line)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
