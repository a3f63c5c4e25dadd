"""JSON: parse the generated json.data with python3's json (its C scanner;
with JSON_PURE=1 in the environment, its pure-Python scanner); with the
argument "render", render it again and print, on a second line, the
milliseconds the parse and the render took. The first line is the record
count and the sum of the ids."""
import os
import sys
import time

# This file's own name would hide the standard module.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import json  # noqa: E402

if os.environ.get("JSON_PURE") == "1":
    import json.decoder  # noqa: E402
    import json.encoder  # noqa: E402
    import json.scanner  # noqa: E402
    json.decoder.scanstring = json.decoder.py_scanstring
    json.scanner.make_scanner = json.scanner.py_make_scanner
    json._default_decoder = json.decoder.JSONDecoder()
    json.encoder.c_make_encoder = None
    json.encoder.encode_basestring_ascii = json.encoder.py_encode_basestring_ascii
    json.encoder.encode_basestring = json.encoder.py_encode_basestring

with open("json.data", encoding="utf-8") as f:
    text = f.read()
t0 = time.perf_counter()
doc = json.loads(text)
parse = (time.perf_counter() - t0) * 1000
print(len(doc), sum(r["id"] for r in doc))
if len(sys.argv) > 1 and sys.argv[1] == "render":
    t0 = time.perf_counter()
    out = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
    render = (time.perf_counter() - t0) * 1000
    assert out
    print(f"{parse:.1f} {render:.1f}")
