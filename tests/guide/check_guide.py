#!/usr/bin/env python3
"""Runs every example of the language guide through the real program.

Usage: check_guide.py WEXEL GUIDE.md [--show]

An example is a ```wexel fenced block. The ```output block right after it
(blank lines between are fine) is what the example must print on standard
output; an example without one must print nothing. An ```error block after
that holds text the standard error must contain, and then the example must
end with status 1; otherwise it must end with status 0.

The fence may name words the example needs: ```wexel needs:json::parse
runs the example only when the program defines json::parse, and reports it
as skipped otherwise, so an example can be written before its words land.

Each example runs in a fresh working directory of its own, as a script piped
into the program's standard input. --show prints what each example printed
instead of checking it.
"""
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FENCE = re.compile(r"^```(\S*)\s*(.*)$")


def read_blocks(path):
    """Yields (line, lang, info, text) for every fenced block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start, lang, info = i + 1, m.group(1), m.group(2).split()
        body = []
        i += 1
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            sys.exit(f"{path}:{start}: unclosed fence")
        i += 1
        # The blank lines between blocks tell nothing; what follows does.
        nxt = i
        while nxt < len(lines) and lines[nxt].strip() == "":
            nxt += 1
        yield start, lang, info, "\n".join(body) + "\n" if body else "", nxt


def examples(path):
    blocks = list(read_blocks(path))
    by_line = {b[0]: b for b in blocks}
    out = []
    consumed = set()
    for start, lang, info, text, nxt in blocks:
        if lang != "wexel":
            if lang in ("output", "error") and start not in consumed:
                sys.exit(f"{path}:{start}: ```{lang} block without an example before it")
            continue
        want_out, want_err = "", None
        follow = by_line.get(nxt + 1)
        if follow and follow[1] == "output":
            want_out = follow[3]
            consumed.add(follow[0])
            follow = by_line.get(follow[4] + 1)
        if follow and follow[1] == "error":
            want_err = follow[3].strip()
            consumed.add(follow[0])
        needs = [w[len("needs:"):] for w in info if w.startswith("needs:")]
        needs = [n for w in needs for n in w.split(",") if n]
        out.append((start, text, want_out, want_err, needs))
    return out


def run(wexel, text):
    with tempfile.TemporaryDirectory() as work:
        r = subprocess.run([wexel, "-"], input=text.encode(), cwd=work,
                           capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def defined(wexel, word, cache):
    if word not in cache:
        # Compiling a reference to the word fails only when it is unknown.
        status, _, _ = run(wexel, f": (probe) {word} ;\n")
        cache[word] = status == 0
    return cache[word]


def main():
    args = [a for a in sys.argv[1:] if a != "--show"]
    show = "--show" in sys.argv
    if len(args) != 2:
        sys.exit(__doc__)
    wexel, guide = os.path.abspath(args[0]), args[1]
    cases = examples(guide)
    if not cases:
        sys.exit(f"{guide}: no examples found")
    known = {}
    runnable, skipped = [], []
    for case in cases:
        missing = [w for w in case[4] if not defined(wexel, w, known)]
        (skipped if missing else runnable).append((case, missing))
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: run(wexel, c[0][1]), runnable))
    failed = 0
    for ((start, text, want_out, want_err, _), _), (status, out, err) in zip(runnable, results):
        if show:
            print(f"--- {guide}:{start} status {status}\n{out}", end="")
            if err:
                print(f"--- stderr\n{err}", end="")
            continue
        problems = []
        want_status = 1 if want_err is not None else 0
        if status != want_status:
            problems.append(f"exit status {status}, want {want_status}")
        if out != want_out:
            problems.append(f"standard output differs\n--- want\n{want_out}--- got\n{out}")
        if want_err is not None and want_err not in err:
            problems.append(f"standard error lacks: {want_err}")
        if problems:
            failed += 1
            print(f"{guide}:{start}: example fails")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
            if err and want_err is None:
                print("  --- stderr\n  " + err.replace("\n", "\n  "))
    for (start, *_), missing in skipped:
        print(f"{guide}:{start}: skipped, needs {' '.join(missing)}")
    print(f"{len(runnable) - failed} of {len(cases)} examples pass, {failed} fail, {len(skipped)} skipped")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
