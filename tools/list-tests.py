#!/usr/bin/env python3
"""Lists the test functions of every Qt Test binary of test/, read from the sources: for each binary (as
test/CMakeLists.txt builds it), each of its test classes' private slots, test and data functions alike, one a line
as "<binary> <class>::<function>". With --compare, lists two trees and tells which functions only one of them has
(moving a test between files or binaries is no difference; removing, renaming or doubling one is); exits 1 then.
  tools/list-tests.py [<repository>]
  tools/list-tests.py --compare <repository before> <repository after>
"""

import collections
import os
import re
import sys

ACCESS = re.compile(r"\b(public|protected|private)\s*(Q_SLOTS|slots)?\s*:|\b(Q_SIGNALS|signals)\s*:")
SLOT = re.compile(r"\bvoid\s+(\w+)\s*\(\s*\)")
CLASS = re.compile(r"\b(class|struct)\s+(\w+)\s*(final\s*)?(:[^;{]*)?\{")


def strip(text):
    """The source without comments, string and character literals (their place kept as blanks)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            end = ")" + text[i + 2:k] + '"'
            j = text.find(end, k + 1)
            i = n if j < 0 else j + len(end)
            out.append('""')
        elif c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() \
                and re.search(r"\b\d[\w']*$", text[max(0, i - 40):i]):
            out.append(c)  # a digit separator, as in 10'000
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""')
        else:
            out.append(c)
            i += 1
    return "".join(out)


def slots_of(path):
    """(class, function) of each private slot of the classes in one source file, in their order."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = strip(f.read())
    found = []
    for match in CLASS.finditer(text):
        # the class body at its own level, each nested block (function bodies, inner classes) as one ";"
        body, depth = [], 1
        for c in text[match.end():]:
            if c == "{":
                depth += 1
                if depth == 2:
                    body.append(";")
            elif c == "}":
                depth -= 1
                if depth == 0:
                    break
            elif depth == 1:
                body.append(c)
        body = "".join(body)
        parts = ACCESS.split(body)
        # re.split with groups: text, then the three groups of each specifier and the text after it
        for k in range(1, len(parts), 4):
            if parts[k] == "private" and parts[k + 1]:
                found += [(match.group(2), slot) for slot in SLOT.findall(parts[k + 3])]
    return found


def binaries(repo):
    """{binary: [source files]} of the Qt Test binaries that test/CMakeLists.txt builds."""
    test = os.path.join(repo, "test")
    with open(os.path.join(test, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake = re.sub(r"#[^\n]*", "", f.read())
    result = {}
    # (variable, values, start, end) of each foreach loop
    loops = [(m.group(1), m.group(2).split(), m.start(), m.end())
             for m in re.finditer(r"foreach\s*\(\s*(\w+)\s+([^)]*)\)(.*?)endforeach", cmake, re.S)]
    calls = re.finditer(r"\b(vorlan_add_test|add_executable)\s*\(\s*([^\s)]+)\s+([^)]*)\)", cmake)
    for match in calls:
        kind, name, args = match.groups()
        words = args.split()
        if kind == "vorlan_add_test":
            words = words[words.index("SOURCES") + 1:] if "SOURCES" in words else []
            words = [w for w in words[:next((k for k, w in enumerate(words) if w in ("LIBS", "LABELS")), len(words))]]
        names = [name]
        variable = re.fullmatch(r"\$\{(\w+)\}", name)
        if variable:
            names = next((values for var, values, start, end in loops
                          if var == variable.group(1) and start < match.start() < end), [])
        for binary in names:
            files = [w.replace(name, binary) for w in words if w.endswith(".cpp")]
            files = [os.path.join(test, w) for w in files if os.path.exists(os.path.join(test, w))]
            if any(os.path.basename(w).startswith("test") for w in files):
                result[binary] = files
    return result


def listing(repo):
    return {binary: [fn for path in files for fn in slots_of(path)] for binary, files in binaries(repo).items()}


def main(argv):
    if argv[:1] == ["--compare"]:
        before, after = listing(argv[1]), listing(argv[2])
        counts = []
        for label, tree in (("before", before), ("after", after)):
            every = collections.Counter(fn for fns in tree.values() for _, fn in fns)
            counts.append(every)
            print(f"{label}: {len(tree)} binaries, {sum(every.values())} test and data functions")
        only_before, only_after = counts[0] - counts[1], counts[1] - counts[0]
        for fn in sorted(only_before.elements()):
            print(f"only before: {fn}")
        for fn in sorted(only_after.elements()):
            print(f"only after: {fn}")
        return 1 if only_before or only_after else 0
    for binary, fns in sorted(listing(argv[0] if argv else ".").items()):
        for cls, fn in fns:
            print(f"{binary} {cls}::{fn}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
