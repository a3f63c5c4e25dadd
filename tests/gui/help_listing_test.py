#!/usr/bin/env python3
"""`help` of the desktop types a game script meets lists no member whose
name begins with "_" (the library's own), and every member it lists has a
whole line of text: its stack effect, then a sentence that starts with a
capital letter and ends with a full stop.

Usage: help_listing_test.py GUI_LOAD_RUN
"""
import json
import re
import subprocess
import sys
import tempfile

TYPES = ["SimGame", "SimGameOptions", "SimEntity", "SimClock"]
MEMBER = re.compile(r"^    \.(\S+)(?:  (.*))?$")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        script = f"{work}/help.wxl"
        with open(script, "w") as f:
            f.write("".join(f"help {t}\n" for t in TYPES))
        r = subprocess.run([sys.argv[1], script], cwd=work, capture_output=True, timeout=300)
    report = json.loads(r.stdout.decode(errors="replace"))
    load = report["loads"][0]
    if load["failed"]:
        sys.exit("help failed:\n" + load["response"])
    problems = []
    listed = 0
    for line in load["out"].split("\n"):
        m = MEMBER.match(line)
        if not m:
            continue
        listed += 1
        name, text = m.group(1), m.group(2) or ""
        if name.startswith("_"):
            problems.append(f"an internal member is listed: {line.strip()}")
        sentence = re.sub(r"^\([^)]*\) ", "", text)
        if not re.match(r"^\(.*\) [A-Z0-9\"`(]", text) or not sentence.rstrip().endswith("."):
            problems.append(f"not a whole line: {line.strip()}")
    if listed < 40:
        problems.append(f"only {listed} members listed:\n{load['out']}")
    for p in problems:
        print("FAIL: " + p)
    print(f"{listed} members of {', '.join(TYPES)}: " + ("ok" if not problems else f"{len(problems)} problems"))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
