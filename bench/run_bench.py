#!/usr/bin/env python3
"""Times each bench/NAME.wxl against its twins (NAME.lua, NAME.py, NAME.fs)
with hyperfine and prints one table: the median of each language and Wexel's
time as a multiple of each (above 1: Wexel is slower).

Usage: run_bench.py WEXEL_BINARY. The Python twins run under the interpreter
that scripts/bench-python.sh names, printed with the results."""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

# bench/json.py, the JSON benchmark's Python twin, would hide the standard
# module from this script.
sys.path = [p for p in sys.path if pathlib.Path(p or ".").resolve() != pathlib.Path(__file__).resolve().parent]
import json  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent

# Benchmarks in table order; the ones with a name of their own are built by
# the driver (startup, compile).
ORDER = [
    "fib", "loop_while", "locals", "var_loop", "loop_foreach", "string_build", "method_dispatch",
    "native_members", "maps", "string_builder_join", "pipe_throughput", "read_lines", "dir_walk",
    "startup", "compile",
]
# Rows a language cannot have a twin for, and why (printed under the table).
NO_TWIN = {
    ("pipe_throughput", "lua5.4"): "plain Lua has no threads",
    ("dir_walk", "lua5.4"): "plain Lua cannot list a directory",
    ("sql_point_select", "lua5.4"): "plain Lua has no SQLite binding",
}
LANGS = ["wexel", "lua5.4", "python3", "gforth", "gforth-fast"]
EXT = {"lua5.4": "lua", "python3": "py", "gforth": "fs", "gforth-fast": "fs"}


def twin_python():
    """The one interpreter of every Python twin and its version, as
    scripts/bench-python.sh names it (Debian's, which sees the set-up
    script's numpy and PIL), whichever Python runs this driver."""
    out = subprocess.run(
        ["bash", "-c", 'source "$1" && printf "%s\\n%s\\n" "$BENCH_PYTHON" "$BENCH_PYTHON_VERSION"', "bench-python",
         str(HERE.parent / "scripts" / "bench-python.sh")],
        capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(out.stderr.strip() or "bench: no Python for the twins")
    py, version = out.stdout.split()
    return py, version


def commands(name, wexel, py, src):
    # -P: the twins' own folder is not searched for modules, so json.py (the
    # JSON twin) cannot stand in for the standard module a library imports.
    runner = {"lua5.4": "lua5.4", "python3": f"{py} -P", "gforth": "gforth", "gforth-fast": "gforth-fast"}
    if name == "startup":
        return {"wexel": f"{wexel} - < /dev/null", "lua5.4": "lua5.4 -e ''",
                "python3": f"{py} -c pass", "gforth": "gforth -e bye", "gforth-fast": "gforth-fast -e bye"}
    cmds = {"wexel": f"{wexel} - < {src / (name + '.wxl')}"}
    for lang in LANGS[1:]:
        f = src / f"{name}.{EXT[lang]}"
        if f.exists():
            cmds[lang] = f"{runner[lang]} {f}"
    return cmds


def check_outputs(name, cmds, cwd):
    outs = {lang: subprocess.run(c, shell=True, capture_output=True, text=True, cwd=cwd).stdout.strip()
            for lang, c in cmds.items()}
    if len(set(outs.values())) > 1:
        sys.exit(f"{name}: the programs disagree: {outs}")


# Benchmarks with a table of their own.
OWN_TABLE = ["json"]


def library_benchmarks():
    # The library's own benchmarks (matrices, pictures, crypto, databases...)
    # follow the language ones, in name order.
    # One with a driver of its own (bench/NAME.sh, a window on a display)
    # is timed there.
    return sorted(p.stem for p in HERE.glob("*.wxl")
                  if p.stem not in ORDER + OWN_TABLE and not p.with_suffix(".sh").exists())


def hyperfine(cmds, runs, warmup, cwd):
    with tempfile.NamedTemporaryFile(suffix=".json") as js:
        args = ["hyperfine", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
                "--export-json", js.name]
        for c in cmds.values():
            args.append(c)
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        return dict(zip(cmds, json.load(open(js.name))["results"]))


def medians(cmds, runs, warmup, cwd):
    return {lang: r["median"] for lang, r in hyperfine(cmds, runs, warmup, cwd).items()}


def json_table(wexel, py, work, runs=5):
    """Parse and render of the same 5 MB document (gen_json.py). Each twin,
    run with "render", prints its result and then the milliseconds of its
    parse and of its render, timed inside the program (reading the file and
    start-up excluded): on a shared machine the difference of two whole-run
    times drowns in the load. Medians of runs runs."""
    subprocess.run([sys.executable, str(HERE / "gen_json.py"), str(work)], check=True)
    langs = {
        "wexel": f"{wexel} - render < {HERE / 'json.wxl'}",
        "lua5.4 dkjson": f"lua5.4 {HERE / 'json.lua'} render",
        "python3 json (C)": f"{py} {HERE / 'json.py'} render",
        "python3 json (pure)": f"JSON_PURE=1 {py} {HERE / 'json.py'} render",
    }
    times = {l: ([], []) for l in langs}
    results = set()
    for _ in range(runs):
        for lang, cmd in langs.items():
            out = subprocess.run(cmd, shell=True, capture_output=True, text=True, cwd=work, check=True)
            first, second = out.stdout.strip().split("\n")
            results.add(first)
            parse, render = (float(x) for x in second.split())
            times[lang][0].append(parse)
            times[lang][1].append(render)
    if len(results) > 1:
        sys.exit(f"json: the programs disagree: {results}")
    med = {l: [statistics.median(p), statistics.median(r)] for l, (p, r) in times.items()}
    return [
        f"\njson: parse and render of a {(work / 'json.data').stat().st_size / 1e6:.1f} MB document "
        f"(ms, timed inside each program, median of {runs}; dkjson's are CPU time)",
        "| step | " + " | ".join(langs) + " | wexel / dkjson |",
        "|" + "---|" * (len(langs) + 2),
        "| parse | " + " | ".join(f"{med[l][0]:.0f}" for l in langs) + f" | {med['wexel'][0] / med['lua5.4 dkjson'][0]:.2f} |",
        "| render | " + " | ".join(f"{med[l][1]:.0f}" for l in langs) + f" | {med['wexel'][1] / med['lua5.4 dkjson'][1]:.2f} |",
    ]


def main():
    wexel = os.path.abspath(sys.argv[1])
    py, py_version = twin_python()
    work = pathlib.Path(tempfile.mkdtemp(prefix="wexel-bench-"))
    try:
        subprocess.run([sys.executable, str(HERE / "gen_compile.py"), str(work)], check=True)
        # The inputs of read_lines and dir_walk: about 100 MB of lines and a
        # tree of 20,000 files, in the scratch folder only.
        subprocess.run([sys.executable, str(HERE / "gen_io.py"), str(work)], check=True)
        json_work = work / "json"
        json_work.mkdir()
        mb = (work / "compile.wxl").stat().st_size / 1e6
        rows = {}
        for name in ORDER + library_benchmarks():
            src = work if name == "compile" else HERE
            cmds = commands(name, wexel, py, src)
            if name != "startup":
                check_outputs(name, cmds, work)
            quick = name in ("startup", "compile")
            runs = 20 if quick else 5 if name in ORDER else 3
            # Library benchmarks write their files in a scratch folder.
            rows[name] = medians(cmds, runs, 2 if quick else 0, work)
            print(f"  {name} done", file=sys.stderr)
        json_lines = json_table(wexel, py, json_work)
    finally:
        shutil.rmtree(work)

    print(f"python3: {py} (Python {py_version}), for every Python twin")
    present = [l for l in LANGS if any(l in r for r in rows.values())]
    head = ["benchmark"] + [f"{l} ms" for l in present] + [f"wexel / {l}" for l in present[1:]]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name, r in rows.items():
        cells = [name] + [f"{r[l] * 1000:.1f}" if l in r else "—" for l in present]
        cells += [f"{r['wexel'] / r[l]:.2f}" if l in r else "—" for l in present[1:]]
        print("| " + " | ".join(cells) + " |")
    # Compile speed: the 1 MB source's time less the language's start-up.
    speed = []
    for l in present:
        if l in rows["compile"] and l in rows["startup"]:
            t = rows["compile"][l] - rows["startup"][l]
            speed.append(f"{l} {mb / t:.1f} MB/s" if t > 0 else f"{l} —")
    print("\ncompile speed (1 MB of definitions, start-up subtracted): " + ", ".join(speed))
    missing = [f"{name} has no {lang} twin: {why}" for (name, lang), why in NO_TWIN.items() if name in rows]
    if missing:
        print("\n" + "; ".join(missing) + ".")
    print("\n".join(json_lines))


if __name__ == "__main__":
    main()
