#!/usr/bin/env python3
"""The peak memory of a whole-file read, through the terminal program.

A script reads 1 GiB whole with File.readText^ (from a sparse regular file,
then from a named pipe a writer fills) and prints its own resident size
before the read and its peak after it. The read must hold the text once: the
peak may pass the size before it by at most 1.2 times what was read (the
pieces of a pipe are joined into the String's own block one by one, and a
file's text is read into it directly). It once held two whole copies.

Where the machine's allocation limit refuses 1 GiB, the size is halved
(down to 256 MiB). Under the address sanitizer its quarantine of freed
blocks is turned off for the program (it holds freed memory by design), and
its shadow is allowed for: an eighth of every byte allocated, once for a
file's text, twice for a pipe's (its pieces, then the whole). Two copies of
the text still pass the bound by far.

Usage: whole_read_peak_test.py WEXEL
"""
import os
import re
import subprocess
import sys
import tempfile
import threading

MIB = 1 << 20
SEP = "@@read@@"


def status_kib(text, field):
    m = re.search(r"^%s:\s+(\d+) kB" % field, text, re.M)
    if not m:
        raise SystemExit("no %s in:\n%s" % (field, text))
    return int(m.group(1))


def sanitized(wexel):
    p = subprocess.run(["ldd", wexel], capture_output=True, text=True)
    return "libasan" in p.stdout


def fill_pipe(path, size):
    chunk = bytes(MIB)
    with open(path, "wb") as w:
        left = size
        try:
            while left > 0:
                n = min(left, len(chunk))
                w.write(chunk[:n])
                left -= n
        except BrokenPipeError:
            pass  # the reader refused the size


def run(wexel, work, source, size, pipe):
    script = os.path.join(work, "read.wxl")
    with open(script, "w") as f:
        f.write('"/proc/self/status" File.readText^ $ "%s" $\n' % SEP)
        f.write('"%s" File.readText^ str::len $ "%s" $\n' % (source, SEP))
        f.write('"/proc/self/status" File.readText^ $\n')
    writer = None
    if pipe:
        writer = threading.Thread(target=fill_pipe, args=(source, size))
        writer.start()
    env = dict(os.environ)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
    p = subprocess.run([wexel, script], capture_output=True, text=True, env=env, timeout=600)
    if writer:
        writer.join()
    return p


def check(wexel, work, kind):
    size = 1 << 30
    while True:
        source = os.path.join(work, "source")
        if os.path.lexists(source):
            os.unlink(source)
        if kind == "pipe":
            os.mkfifo(source)
        else:
            with open(source, "wb") as f:
                f.truncate(size)
        p = run(wexel, work, source, size, kind == "pipe")
        if "cannot allocate" in p.stderr and size > 256 * MIB:
            size //= 2
            continue
        break
    parts = p.stdout.split(SEP)
    if p.returncode != 0 or len(parts) != 3:
        print("%s: status %d\nstdout: %s\nstderr: %s" % (kind, p.returncode, p.stdout[-2000:], p.stderr[-2000:]))
        return False
    before = status_kib(parts[0], "VmRSS") * 1024
    peak = status_kib(parts[2], "VmHWM") * 1024
    read = int(parts[1])
    grown = peak - before
    bound = 1.2 * size + (size / 8 * (2 if kind == "pipe" else 1) if sanitized(wexel) else 0)
    ok = read == size and grown < bound
    print("%s: read %d MiB, resident %d MiB before, peak %d MiB (%.2f times the text, at most %.2f) %s"
          % (kind, read // MIB, before // MIB, peak // MIB, grown / size, bound / size, "ok" if ok else "FAIL"))
    return ok


def main():
    wexel = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        ok = all([check(wexel, work, "file"), check(wexel, work, "pipe")])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
