#!/usr/bin/env python3
"""Writes the inputs of the file benchmarks into a folder (run_bench.py
passes its scratch folder): read_lines.data, about 100 MB of text lines
(read_lines.*), and dir_walk.tree, a tree of 20 x 20 folders holding 50
small files each (dir_walk.*). Nothing of it is committed.

Usage: gen_io.py FOLDER [MEGABYTES]"""
import pathlib
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
         "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"]


def write_lines(path, megabytes):
    # Lines of a number and 1 to 23 words, the same for every run: a linear
    # congruential sequence picks them (from 4096 word runs made first, so
    # 100 MB are written in a few seconds).
    x = 12345

    def step():
        nonlocal x
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        return x

    bodies = []
    for _ in range(4096):
        count = 1 + step() % 23
        bodies.append(" ".join(WORDS[step() % len(WORDS)] for _ in range(count)))
    limit = megabytes * 1_000_000
    size = 0
    n = 0
    with open(path, "w", encoding="ascii", newline="\n") as f:
        while size < limit:
            chunk = "".join(f"{n + i:08d} {bodies[step() % 4096]}\n" for i in range(10000))
            f.write(chunk)
            size += len(chunk)
            n += 10000


def write_tree(root):
    for a in range(20):
        for b in range(20):
            d = root / f"d{a:02d}" / f"e{b:02d}"
            d.mkdir(parents=True, exist_ok=True)
            for c in range(50):
                (d / f"file{c:03d}.txt").write_text("x")


def main():
    folder = pathlib.Path(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    write_lines(folder / "read_lines.data", megabytes)
    write_tree(folder / "dir_walk.tree")


if __name__ == "__main__":
    main()
