#!/usr/bin/env python3
"""Every terminal example of the language guide, typed at the plain prompt.

Usage: guide_prompt_test.py WEXEL GUIDE.md

The guide says its examples can be typed a line at a time at `wexel
-headless`; this types them so. Each example gets a prompt of its own on a
real terminal (a pseudo-terminal as standard input and output, standard
error on a pipe so the two stay apart), in a fresh working directory. Its
lines are typed one by one, each once the prompt has taken the one before,
then `bye`. The guide's own blocks are the table (tests/guide/check_guide.py
reads them), so a new example is checked here without a word of this file.

An example gives at the prompt what the guide shows for it:
- without an ```error block: the prompt prints exactly the ```output block
  (after its banner) and nothing on standard error;
- with one: the output shown comes first and the error's text follows (a
  prompt error on standard error, or a fault report on standard output). A
  script stops at its first failure; the prompt reports it and takes the
  next line, so what the example's later lines print is not checked.
The prompt must end with status 0 after `bye`.

Skipped, by rule: an example that reads what is given to it on standard
input (an ```input block): at the prompt, standard input is the typing
itself; and one given parameters (args:), which the prompt has none of. An example that needs words the program lacks (needs:), or a test
server that is not there (env:), is skipped as the guide checker skips it,
and gets the environment that checker gives it.

The terminal echoes nothing: what is read back is what the program wrote,
with the terminal's CR LF line ends turned back into LF.
"""
import fcntl
import os
import pty
import subprocess
import sys
import tempfile
import termios
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guide"))
import check_guide  # noqa: E402

BANNER = "Wexel v"
TYPE_TIMEOUT_S = 60
RUN_TIMEOUT_S = 120


def unread_bytes(fd):
    """What the terminal holds that the program has not read yet."""
    buf = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
    return int.from_bytes(buf, sys.byteorder)


def at_prompt(wexel, text, env=None):
    """Types the lines of `text` at a fresh `wexel -headless`; answers
    (status, standard output without the banner, standard error, problem)."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    chunks = []

    def drain():
        while True:
            try:
                b = os.read(master, 4096)
            except OSError:  # EIO: no one holds the terminal any more
                return
            if not b:
                return
            chunks.append(b)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    problem = None
    with tempfile.TemporaryDirectory() as work:
        proc = subprocess.Popen([wexel, "-headless"], stdin=slave, stdout=slave, stderr=subprocess.PIPE, cwd=work,
                                env=env)
        err_chunks = []
        err_reader = threading.Thread(target=lambda: err_chunks.append(proc.stderr.read()), daemon=True)
        err_reader.start()
        try:
            for line in text.splitlines() + ["bye"]:
                os.write(master, (line + "\n").encode())
                deadline = time.monotonic() + TYPE_TIMEOUT_S
                while unread_bytes(slave) > 0 and proc.poll() is None:
                    if time.monotonic() > deadline:
                        problem = f"the prompt did not take the line: {line}"
                        break
                    time.sleep(0.005)
                if problem or proc.poll() is not None:
                    break
            status = proc.wait(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
            problem = problem or "the prompt did not end after bye"
        finally:
            os.close(slave)
            reader.join(timeout=10)
            err_reader.join(timeout=10)
            os.close(master)
    out = b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")
    err = b"".join(err_chunks).decode(errors="replace")
    lines = out.split("\n", 2)
    if not lines[0].startswith(BANNER) or len(lines) < 3:
        problem = problem or f"no banner: {out!r}"
    else:
        out = lines[2]
    return status, out, err, problem


def check(wexel, case):
    start, text, want_out, want_err = case[:4]
    status, out, err, problem = at_prompt(wexel, text, check_guide.environment(case)[0])
    problems = [problem] if problem else []
    if status != 0:
        problems.append(f"exit status {status}, want 0")
    if want_err is None:
        if out != want_out:
            problems.append(f"standard output differs\n--- want\n{want_out}--- got\n{out}")
        if err:
            problems.append(f"standard error is not empty\n{err}")
    else:
        if not out.startswith(want_out):
            problems.append(f"standard output does not begin with what the guide shows\n--- want\n{want_out}"
                            f"--- got\n{out}")
        if want_err not in out[len(want_out):] + err:
            problems.append(f"the error lacks: {want_err}\n--- output\n{out}--- standard error\n{err}")
    return start, problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    wexel, guide = os.path.abspath(sys.argv[1]), sys.argv[2]
    cases = check_guide.examples(guide)
    if not cases:
        sys.exit(f"{guide}: no examples found")
    known = {}
    typed, skipped = [], []
    for case in cases:
        start, given = case[0], case[5]
        if given is not None:
            skipped.append((start, "reads standard input"))
            continue
        if case[7]:
            skipped.append((start, "is given parameters"))
            continue
        why = check_guide.unmet(wexel, case, known)
        if why:
            skipped.append((start, why))
            continue
        typed.append(case)
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: check(wexel, c), typed))
    failed = 0
    for start, problems in results:
        if problems:
            failed += 1
            check_guide.report(f"{guide}:{start}: example fails at the prompt", problems)
    for start, why in skipped:
        print(f"{guide}:{start}: skipped, {why}")
    print(f"{len(typed) - failed} of {len(cases)} examples give at the prompt what the guide shows, "
          f"{failed} fail, {len(skipped)} skipped")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
