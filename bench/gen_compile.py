#!/usr/bin/env python3
"""Writes the compile-speed sources: about 1 MB of small definitions in each
language (compile.wxl, .lua, .py, .fs) into the directory given, each ending
with a call of the last definition whose result it prints (19).

A Wexel module holds at most 4096 words and 32768 code cells, so the Wexel
source forgets each run of CHUNK definitions before starting the next one:
the forget is a few cells of work per chunk, the rest is tokenizing and
compiling."""
import pathlib
import sys

SIZE = 1 << 20
CHUNK = 500

ROWS = {
    "wxl": ": w{n} dup 10 < if 1 + else 2 * then dup 1 + swap 2 * + 3 - ;\n",
    "fs": ": w{n} dup 10 < if 1+ else 2 * then dup 1+ swap 2 * + 3 - ;\n",
    "lua": "function w{n}(a) if a < 10 then a = a + 1 else a = a * 2 end return (a + 1) + a * 2 - 3 end\n",
    "py": "def w{n}(a):\n    a = a + 1 if a < 10 else a * 2\n    return (a + 1) + a * 2 - 3\n",
}
TAILS = {
    "wxl": "7 w{n} $ nl\n",
    "fs": "7 w{n} 0 .r cr bye\n",
    "lua": "print(w{n}(7))\n",
    "py": "print(w{n}(7))\n",
}


def source(ext):
    parts, size, n = [], 0, 0
    while size < SIZE:
        if ext == "wxl" and n % CHUNK == 0:
            if n:
                parts.append("m\n")
            parts.append("forget: m\n")
        line = ROWS[ext].format(n=n)
        parts.append(line)
        size += len(line)
        n += 1
    parts.append(TAILS[ext].format(n=n - 1))
    return "".join(parts)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for ext in ROWS:
        (out / f"compile.{ext}").write_text(source(ext))


if __name__ == "__main__":
    main()
