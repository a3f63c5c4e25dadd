#!/usr/bin/env python3
"""One interrupt whose break lands as a short script ends, raced a few
hundred times through the terminal program, its standard output a pipe.

The script, read from a file or from standard input, prints a first line, then numbered lines with some work between
them, then END. One SIGINT goes after the first line; the break follows it
600 ms later, so when the SIGINT is sent decides where the break lands. The
moment is steered run by run: a run the break found still going (status 1)
moves the next SIGINT later, a run that ended before it (status 0) moves
it earlier, so the breaks keep landing about where the script ends: in its
last lines, between its last write and its end, just after it.

Each run must either end 0 with every line, or end 1 with "interrupted" as
the last line on standard error and the lines it printed a gap-free start
of the whole. A run that ends 0 with lines missing is the failure this
guards against: output a break cut short, reported as a success.

Usage: break_at_end_test.py WEXEL
"""
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

RUNS = 200
WORKERS = 4
LINES = 60
BREAK_DELAY = 0.6

# The line on standard error after "first" sends it out at once: what
# standard output gathers goes before anything written to standard error.
SCRIPT = """"first" $ nl "\\n" $$
: busy 0 begin 1 + dup 30000 >= until drop ;
: lines 1 begin busy dup $ nl 1 + dup %d > until drop ;
lines
"END" $ nl
""" % LINES

WHOLE = ["first"] + [str(i) for i in range(1, LINES + 1)] + ["END"]


def run_once(wexel, path, offset, via_stdin=False):
    """Runs the script as a file or from standard input, sends one SIGINT
    `offset` seconds after the first line; returns (status, stdout text,
    stderr text, seconds from the first line to the end)."""
    if via_stdin:
        with open(path) as src:
            p = subprocess.Popen([wexel, "-"], stdin=src, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    else:
        p = subprocess.Popen([wexel, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fd = p.stdout.fileno()
    out = b""
    first_at = None
    sent = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        timeout = 1.0
        if first_at is not None and not sent:
            timeout = max(0.0, first_at + offset - time.monotonic())
        r, _, _ = select.select([fd], [], [], timeout)
        if r:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            out += chunk
            if first_at is None and b"\n" in out:
                first_at = time.monotonic()
        if first_at is not None and not sent and time.monotonic() >= first_at + offset:
            p.send_signal(signal.SIGINT)
            sent = True
    else:
        p.kill()
    err = p.stderr.read()
    status = p.wait()
    took = time.monotonic() - first_at if first_at is not None else -1
    return status, out.decode(errors="replace"), err.decode(errors="replace"), took


def main():
    wexel = sys.argv[1]
    work = tempfile.mkdtemp(prefix="wexel-break-at-end-")
    path = os.path.join(work, "lines.wxl")
    with open(path, "w") as f:
        f.write(SCRIPT)

    # How long the script runs after its first line, unbroken: where the
    # SIGINT steering starts.
    status, out, err, took = run_once(wexel, path, 3600)
    if status != 0 or out.split("\n")[:-1] != WHOLE:
        print("FAIL: the unbroken run: status %d, stdout %r, stderr %r" % (status, out, err))
        return 1

    lock = threading.Lock()
    state = {"offset": max(0.0, took - BREAK_DELAY), "left": RUNS}
    outcomes = {"whole": 0, "interrupted": 0}
    failures = []
    rng = random.Random(90)

    def worker():
        while True:
            with lock:
                if state["left"] == 0:
                    return
                state["left"] -= 1
                via_stdin = state["left"] % 2 == 1
                offset = max(0.0, state["offset"] + rng.uniform(-0.03, 0.03))
            status, out, err, _ = run_once(wexel, path, offset, via_stdin)
            # The break's notice goes to standard error: standard output
            # holds the script's lines alone.
            lines = out.split("\n")
            lines = [l for l in lines if l]
            last_err = (err.strip().split("\n") or [""])[-1]
            with lock:
                if status == 0:
                    outcomes["whole"] += 1
                    state["offset"] -= 0.01
                    if lines != WHOLE:
                        failures.append("status 0 with output missing: stdout %r, stderr %r" % (out, err))
                elif status == 1 and last_err == "interrupted":
                    outcomes["interrupted"] += 1
                    state["offset"] += 0.01
                    if lines != WHOLE[: len(lines)]:
                        failures.append("interrupted with lines out of order or missing: %r" % out)
                else:
                    failures.append("status %d, stdout %r, stderr %r" % (status, out, err))

    threads = [threading.Thread(target=worker) for _ in range(WORKERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    for f in failures[:10]:
        print("FAIL: " + f)
    print("%d runs: %d whole, %d interrupted, %d failed" %
          (RUNS, outcomes["whole"], outcomes["interrupted"], len(failures)))
    # Both outcomes came, so the breaks did land about the script's end.
    if outcomes["whole"] == 0 or outcomes["interrupted"] == 0:
        print("FAIL: the breaks never raced the script's end (steering did not reach it)")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
