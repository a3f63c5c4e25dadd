#!/usr/bin/env python3
"""Every example is a reloadable file: loaded twice in a row, and all of
them loaded one after another, in one session of each program, nothing
fails.

Usage: reload_examples.py WEXEL GUI_LOAD_RUN EXAMPLES_DIR

The terminal program's session is `wexel -headless`, each load a
`compileFromFile` line at its prompt; the examples that need a display
(gui-*.wxl) run in the desktop program only. The desktop program's session
is GUI_LOAD_RUN, which loads files as File > Load does, offscreen, and
cancels the dialogs they open. Each session runs in a fresh working
directory (the examples write files there).
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

# What the prompt prints between two loads, so each load's output can be
# told apart: a line no example prints.
MARK = "=== load done ==="


def headless_session(wexel, files):
    """Runs the loads in one `wexel -headless`; answers (status, outputs
    per load, standard error)."""
    lines = []
    for f in files:
        lines.append(f"`{f}` compileFromFile")
        lines.append(f'"{MARK}" $ nl')
    lines.append("bye")
    with tempfile.TemporaryDirectory() as work:
        r = subprocess.run([wexel, "-headless"], input=("\n".join(lines) + "\n").encode(), cwd=work,
                           capture_output=True, timeout=300)
    out = r.stdout.decode(errors="replace")
    return r.returncode, out.split(MARK)[:len(files)], r.stderr.decode(errors="replace")


def gui_session(runner, files):
    """Runs the loads in one desktop shell; answers (status, report)."""
    with tempfile.TemporaryDirectory() as work:
        r = subprocess.run([runner, "--settle", "1500"] + files, cwd=work, capture_output=True, timeout=900)
    try:
        report = json.loads(r.stdout.decode(errors="replace"))
    except ValueError:
        report = None
    return r.returncode, report, r.stderr.decode(errors="replace")


def twice_each(files):
    return [f for f in files for _ in (0, 1)]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wexel, runner = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    everything = sorted(os.path.abspath(f) for f in glob.glob(os.path.join(sys.argv[3], "*.wxl")))
    if not everything:
        sys.exit(f"{sys.argv[3]}: no examples")
    terminal = [f for f in everything if not os.path.basename(f).startswith("gui-")]
    failures = []

    for what, files in (("each twice in a row", twice_each(terminal)), ("one after another", terminal)):
        status, outputs, err = headless_session(wexel, files)
        if status != 0:
            failures.append(f"wexel -headless, {what}: status {status}\n{err}")
        if len(outputs) != len(files):
            failures.append(f"wexel -headless, {what}: {len(outputs)} of {len(files)} loads ended\n"
                            + "".join(outputs) + err)
        for f, out in zip(files, outputs):
            if "Error" in out:
                failures.append(f"wexel -headless, {what}: {os.path.basename(f)} fails\n{out}")
        if "Error" in err:
            failures.append(f"wexel -headless, {what}: standard error\n{err}")

    for what, files in (("each twice in a row", twice_each(everything)), ("one after another", everything)):
        status, report, err = gui_session(runner, files)
        if report is None:
            failures.append(f"desktop shell, {what}: status {status}, no report\n{err}")
            continue
        for load in report["loads"]:
            if load["failed"]:
                failures.append(f"desktop shell, {what}: {os.path.basename(load['file'])} fails\n{load['response']}")
        if len(report["loads"]) != len(files):
            failures.append(f"desktop shell, {what}: {len(report['loads'])} of {len(files)} loads ended")
        # A game whose file is loaded again ends, and its window goes.
        if report["windows"].count("Bounce") > 1:
            failures.append(f"desktop shell, {what}: the first game's window is still shown")
        if "Error" in report["late"]:
            failures.append(f"desktop shell, {what}: after the loads\n{report['late']}")
        if status != 0 and not failures:
            failures.append(f"desktop shell, {what}: status {status}\n{err}")

    for f in failures:
        print("FAIL: " + f.replace("\n", "\n  "))
    print(f"{len(terminal)} examples in wexel -headless, {len(everything)} in the desktop shell: "
          + ("ok" if not failures else f"{len(failures)} failures"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
