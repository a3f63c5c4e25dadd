#!/usr/bin/env python3
"""Writes json.data, the document of the JSON benchmark, into the directory
given: a list of about 5 MB of small records (numbers, plain and escaped
strings, non-ASCII text, nested objects and lists, true, false and null),
the same bytes every time, so every twin parses and renders the same text."""
import pathlib
import sys

# bench/json.py, the benchmark's Python twin, would hide the standard module.
sys.path = [p for p in sys.path if pathlib.Path(p or ".").resolve() != pathlib.Path(__file__).resolve().parent]
import json  # noqa: E402

SIZE = 5 * 1000 * 1000


def record(i):
    return {
        "id": i,
        "name": f"item-{i}",
        "price": round(i * 0.37 + 0.5, 2),
        "active": i % 3 == 0,
        "tags": ["red", "green", "blue"][: 1 + i % 3],
        "note": None if i % 5 else f"line one\nline \"two\" of {i}",
        "city": ["Zürich", "Montréal", "Kraków", "東京"][i % 4],
        "pos": {"x": i % 97, "y": -(i % 89), "z": i / 8},
    }


def main():
    out = pathlib.Path(sys.argv[1]) / "json.data"
    parts, size, i = [], 2, 0
    while size < SIZE:
        text = json.dumps(record(i), ensure_ascii=False)
        parts.append(text)
        size += len(text.encode()) + 2
        i += 1
    out.write_text("[" + ",\n ".join(parts) + "]\n", encoding="utf-8")


if __name__ == "__main__":
    main()
