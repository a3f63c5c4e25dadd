#!/usr/bin/env python3
"""Every type that the desktop program adds to what the terminal program's
core has (its widgets, dialogs, games and shell) has a doc, and so has
every member that `help` lists of it: a stack effect "( ... -- ... )", then
its meaning; a type's doc is a sentence. The types and members come from one walk of the search order
in each program (WALK writes them to members.tsv); the desktop program's
runs in its shell, offscreen. Prints the members without a doc, or whose
doc has no stack effect, and fails when there is any.

Usage: doc_coverage_test.py WEXEL GUI_LOAD_RUN WALK
"""
import json
import os
import re
import subprocess
import sys
import tempfile

EFFECT = re.compile(r"^\([^()]*--[^()]*\) \S")
# Types the walk must find, whatever else changes: it walked the whole
# desktop library and the shell.
LANDMARKS = {"Window", "Button", "CanvasImage", "SimGame", "SimEntity", "Dialog", "WexelGui"}


def walk(cmd, work):
    r = subprocess.run(cmd, cwd=work, capture_output=True, timeout=300)
    try:
        with open(f"{work}/members.tsv", encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    except FileNotFoundError:
        sys.exit(f"{' '.join(cmd)} wrote no members.tsv:\n{r.stdout.decode(errors='replace')}"
                 f"{r.stderr.decode(errors='replace')}")
    return r, rows


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wexel, gui_load_run, walker = (os.path.abspath(a) for a in sys.argv[1:])
    with tempfile.TemporaryDirectory() as term_dir, tempfile.TemporaryDirectory() as gui_dir:
        _, term_rows = walk([wexel, walker], term_dir)
        r, gui_rows = walk([gui_load_run, walker], gui_dir)
    load = json.loads(r.stdout.decode(errors="replace"))["loads"][0]
    if load["failed"]:
        sys.exit("the walk failed in the desktop shell:\n" + load["response"])

    shared = {row[2] for row in term_rows if row[0] == "T" and row[1] == "core"}
    desktop = {row[2]: row[3] for row in gui_rows if row[0] == "T" and row[2] not in shared}
    problems = [f"the walk missed {t}" for t in sorted(LANDMARKS - desktop.keys())]
    problems += [f"{t}: no doc" for t, doc in desktop.items() if not doc.strip()]
    # A comment of several lines before an entry leaves only its last line:
    # a fragment that starts mid-sentence.
    problems += [f"{t}: not a whole sentence: {doc}" for t, doc in desktop.items()
                 if doc.strip() and not doc[0].isupper()]
    members = 0
    for kind, t, name, doc in (row for row in gui_rows if row[0] == "M"):
        if t not in desktop:
            continue
        members += 1
        if not doc.strip():
            problems.append(f"{t}#{name}: no doc")
        elif not EFFECT.match(doc):
            problems.append(f"{t}#{name}: no stack effect: {doc}")
    for p in problems:
        print("FAIL: " + p)
    print(f"{len(desktop)} desktop types, {members} members: "
          + ("ok" if not problems else f"{len(problems)} problems"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
