#!/usr/bin/python3
"""Where the programs and libraries of a build look for the libraries they load, in the build tree and installed.

    test/program/testrunpaths.py <build dir> <cmake>

The loader takes an empty entry of a run-time search path for the current folder and a relative one from there:
no program or library of the build tree may have one, so that none loads a library from the folder it is started
in. Installed (cmake --install into a folder of its own), every entry is relative to the file's own folder
($ORIGIN) and names nothing of the build tree, and the console program starts from there with no library path
set.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED_FOLDERS = {"CMakeFiles", ".qt", ".rcc", "screenshots"}


def elf_files(root):
    """The executables and shared objects below root (object files and archives are no ELF programs)."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders
                         if name not in SKIPPED_FOLDERS and not name.endswith("_autogen")]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                head = f.read(18)
            # ELF, little-endian type field: 2 executable, 3 shared object (programs built as PIE are too)
            if len(head) == 18 and head[:4] == b"\x7fELF" and head[16] in (2, 3) and head[17] == 0:
                yield path


def search_paths(path):
    """The entries of the file's RUNPATH and RPATH, in order; an empty list when it has neither."""
    output = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    entries = []
    for line in output.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            value = line[line.index("[") + 1:line.rindex("]")]
            entries.extend(value.split(":"))
    return entries


def check_tree(root, entry_is_fine, what):
    """The files below root with an entry that entry_is_fine refuses, as messages; and how many files were read."""
    faults = []
    count = 0
    for path in elf_files(root):
        count += 1
        entries = search_paths(path)
        bad = [entry for entry in entries if not entry_is_fine(entry)]
        if bad:
            faults.append("%s: %s in %r" % (os.path.relpath(path, root), what,
                                            ":".join(entries)))
    return faults, count


def main():
    build = os.path.realpath(sys.argv[1])
    cmake = sys.argv[2]
    failures = []

    def absolute_or_origin(entry):
        return entry.startswith("/") or entry.startswith("$ORIGIN")

    faults, count = check_tree(build, absolute_or_origin, "an empty or relative entry")
    failures += faults
    if count == 0:
        failures.append("no program or library found in " + build)

    prefix = tempfile.mkdtemp(prefix="vorlan-runpaths-")
    try:
        install = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True)
        if install.returncode != 0:
            failures.append("cmake --install failed: " + (install.stdout + install.stderr)[-2000:])
        else:
            def origin_only(entry):
                return entry.startswith("$ORIGIN") and build not in entry

            faults, count = check_tree(prefix, origin_only, "an entry not relative to its own folder")
            failures += faults
            program = os.path.join(prefix, "bin", "vorlancmd")
            if count == 0 or not os.path.exists(program):
                failures.append("the installation holds no console program")
            else:
                env = {key: value for key, value in os.environ.items()
                       if key not in ("LD_LIBRARY_PATH", "QT_PLUGIN_PATH")}
                run = subprocess.run([program, "--version"], cwd=prefix, env=env, capture_output=True, text=True)
                if run.returncode != 0:
                    failures.append("the installed console program does not start: " + run.stderr[-2000:])
    finally:
        shutil.rmtree(prefix, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("every search path is absolute or relative to its file's folder; installed, relative only")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
