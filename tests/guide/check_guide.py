#!/usr/bin/env python3
"""Runs every example of the language guide through the real programs.

Usage: check_guide.py WEXEL GUIDE.md [--gui GUI_LOAD_RUN] [--show]

An example is a ```wexel fenced block. The ```output block right after it
(blank lines between are fine) is what the example must print on standard
output; an example without one must print nothing. An ```error block after
that holds text the standard error must contain, and then the example must
end with status 1; otherwise it must end with status 0.

An ```input block between the example and its output is what the example
reads on standard input. Such an example runs as a script file,
`wexel example.wxl`, with that text as its standard input.

The fence may give the example parameters: ```wexel args:Ada,Grace runs
it as a script file, `wexel example.wxl Ada Grace` (with its ```input
block, or an empty standard input, as its standard input).

The fence may name words the example needs: ```wexel needs:json::parse
runs the example only when the program defines json::parse, and reports it
as skipped otherwise, so an example can be written before its words land.
It may also name values of the environment the example is given:
```wexel env:SHOP_DSN=WEXEL_TEST_PG_DSN runs it with SHOP_DSN set to the
value of WEXEL_TEST_PG_DSN (a test server's data source), and skips it when
that is not set, or fails it when WEXEL_TEST_SERVICES_REQUIRED is set
(scripts/run-tests.sh sets both).

Each example runs in a fresh working directory of its own, as a script piped
into the program's standard input (or, given input or parameters, as a script file). --show prints what each example printed
instead of checking it.

A ```wexel-gui block is an example for the desktop program: the reader types
it at wexel-gui's prompt after the blocks before it, so with --gui the
blocks run in that order in one desktop shell (GUI_LOAD_RUN, offscreen),
each loaded as a file of its own, in one working directory. Each must load
without an error and print what its ```output block holds (nothing without
one), and nothing may fail in the moments after the last one (a handler, a
game's frame). Dialogs they open are cancelled. Without --gui they are
reported as skipped.
"""
import json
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


def examples(path, lang_wanted="wexel"):
    blocks = list(read_blocks(path))
    by_line = {b[0]: b for b in blocks}
    out = []
    consumed = set()
    for start, lang, info, text, nxt in blocks:
        if lang != lang_wanted:
            if lang in ("input", "output", "error") and start not in consumed and not follows_example(by_line, start):
                sys.exit(f"{path}:{start}: ```{lang} block without an example before it")
            continue
        want_out, want_err, given = "", None, None
        follow = by_line.get(nxt + 1)
        if follow and follow[1] == "input":
            given = follow[3]
            consumed.add(follow[0])
            follow = by_line.get(follow[4] + 1)
        if follow and follow[1] == "output":
            want_out = follow[3]
            consumed.add(follow[0])
            follow = by_line.get(follow[4] + 1)
        if follow and follow[1] == "error":
            want_err = follow[3].strip()
            consumed.add(follow[0])
        needs = [w[len("needs:"):] for w in info if w.startswith("needs:")]
        needs = [n for w in needs for n in w.split(",") if n]
        env = dict(p.split("=", 1) for w in info if w.startswith("env:") for p in w[len("env:"):].split(",") if p)
        params = [p for w in info if w.startswith("args:") for p in w[len("args:"):].split(",") if p]
        out.append((start, text, want_out, want_err, needs, given, env, params))
    return out


EXAMPLE_LANGS = ("wexel", "wexel-gui")


def follows_example(by_line, start):
    """Whether an input, output or error block at `start` belongs to an
    example: the block before it (past input and output blocks) is one."""
    before = [b for b in by_line.values() if b[4] + 1 == start]
    while before:
        b = before[0]
        if b[1] in EXAMPLE_LANGS:
            return True
        if b[1] not in ("input", "output"):
            return False
        before = [c for c in by_line.values() if c[4] + 1 == b[0]]
    return False


def report(title, problems):
    print(title)
    for p in problems:
        print("  " + p.replace("\n", "\n  "))


def run_gui(runner, cases):
    """Loads the blocks, in order, into one desktop shell: a result per
    block (out, response, failed), and what failed after the last one."""
    with tempfile.TemporaryDirectory() as work:
        files = []
        for n, (start, text, *_rest) in enumerate(cases):
            f = os.path.join(work, f"block{n:03d}-line{start}.wxl")
            with open(f, "w", encoding="utf-8") as out:
                out.write(text)
            files.append(f)
        run_dir = os.path.join(work, "run")
        os.mkdir(run_dir)
        r = subprocess.run([runner, "--settle", "1000"] + files, cwd=run_dir, capture_output=True, timeout=600)
    try:
        report = json.loads(r.stdout.decode(errors="replace"))
    except ValueError:
        sys.exit(f"{runner} ended with status {r.returncode} and no report:\n{r.stderr.decode(errors='replace')}")
    return report["loads"], report["late"]


def check_gui(runner, guide, cases):
    """Checks the desktop examples; answers the number that fail."""
    loads, late = run_gui(runner, cases)
    failed = 0
    for i, (start, text, want_out, want_err, *_) in enumerate(cases):
        problems = []
        if i >= len(loads):
            problems.append("not loaded: an earlier load did not finish")
        else:
            got = loads[i]
            if want_err is None and got["failed"]:
                problems.append("the load failed\n" + got["response"])
            if want_err is not None and want_err not in got["response"]:
                problems.append(f"the response lacks: {want_err}\n--- got\n{got['response']}")
            if got["out"] != want_out:
                problems.append(f"standard output differs\n--- want\n{want_out}--- got\n{got['out']}")
        if problems:
            failed += 1
            report(f"{guide}:{start}: desktop example fails", problems)
    if "Error" in late:
        failed += 1
        print(f"{guide}: after the desktop examples, something failed:\n  " + late.replace("\n", "\n  "))
    return failed


def environment(case):
    """The environment an example runs in and the sources it lacks."""
    env, missing = dict(os.environ), []
    for name, source in case[6].items():
        if source in os.environ:
            env[name] = os.environ[source]
        else:
            missing.append(source)
    return env, missing


def unmet(wexel, case, known):
    """Why an example cannot run here, or None; raises SystemExit when a
    test server it needs is away although the services are required."""
    missing = [w for w in case[4] if not defined(wexel, w, known)]
    if missing:
        return "needs " + " ".join(missing)
    _, unset = environment(case)
    if unset and os.environ.get("WEXEL_TEST_SERVICES_REQUIRED"):
        sys.exit(f"line {case[0]}: {' '.join(unset)} not set, and the test services are required")
    if unset:
        return "needs " + " ".join(unset) + " (a test server)"
    return None


def run(wexel, text, given=None, env=None, params=()):
    with tempfile.TemporaryDirectory() as work:
        if given is None and not params:
            args, stdin = [wexel, "-"], text
        else:
            with open(os.path.join(work, "example.wxl"), "w", encoding="utf-8") as f:
                f.write(text)
            args, stdin = [wexel, "example.wxl", *params], given or ""
        r = subprocess.run(args, input=stdin.encode(), cwd=work, capture_output=True, timeout=120, env=env)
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
    gui = None
    if "--gui" in args:
        k = args.index("--gui")
        if k + 1 >= len(args):
            sys.exit(__doc__)
        gui = os.path.abspath(args[k + 1])
        del args[k:k + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    wexel, guide = os.path.abspath(args[0]), args[1]
    cases = examples(guide)
    gui_cases = examples(guide, "wexel-gui")
    if not cases:
        sys.exit(f"{guide}: no examples found")
    known = {}
    runnable, skipped = [], []
    for case in cases:
        why = unmet(wexel, case, known)
        (skipped if why else runnable).append((case, why))
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: run(wexel, c[0][1], c[0][5], environment(c[0])[0], c[0][7]), runnable))
    failed = 0
    for ((start, text, want_out, want_err, *_), _), (status, out, err) in zip(runnable, results):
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
            report(f"{guide}:{start}: example fails", problems)
            if err and want_err is None:
                print("  --- stderr\n  " + err.replace("\n", "\n  "))
    for (start, *_), why in skipped:
        print(f"{guide}:{start}: skipped, {why}")
    print(f"{len(runnable) - failed} of {len(cases)} examples pass, {failed} fail, {len(skipped)} skipped")
    gui_failed = 0
    if gui and gui_cases and not show:
        gui_failed = check_gui(gui, guide, gui_cases)
        print(f"{len(gui_cases) - min(gui_failed, len(gui_cases))} of {len(gui_cases)} desktop examples pass, "
              f"{gui_failed} fail")
    elif gui_cases:
        print(f"{len(gui_cases)} desktop examples skipped (no --gui)")
    sys.exit(1 if failed or gui_failed else 0)


if __name__ == "__main__":
    main()
