#!/usr/bin/env python3
# Writes the golden piece of tests/mirror: a small fixed instrument folder
# (part/M1.bin, part/manifest.json, part/meta.json) and the piece of it
# for one span, EURUSD-2024-03.qvdata, packed by Python's zipfile with the
# fields a piece has. Prints the piece's size and digest.
#
#   python3 tests/golden/make_part.py
import hashlib
import json
import pathlib
import struct
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
FOLDER = HERE / "part"
START, END = 1709251200, 1709510400  # [2024-03-01, 2024-03-04)

# Every 13th minute from 2024-02-28 for six days; the prices move with the index.
bars = []
t0 = 1709078400
for i in range(6 * 1440 // 13):
    p = 108000 + (i * 7919) % 500
    bars.append((t0 + 13 * 60 * i, p, p + 7, p - 6, p + 1, i % 4, 1 + i % 90))
FOLDER.mkdir(exist_ok=True)
(FOLDER / "M1.bin").write_bytes(b"".join(struct.pack("<IiiiiII", *b) for b in bars))
manifest = '{"done": ["2024-02-28", "2024-02-29", "2024-03-01"], "empty": [], "at": {"2024-02-28": 1709600000}}'
(FOLDER / "manifest.json").write_text(manifest)
(FOLDER / "meta.json").write_text(json.dumps({"bars": len(bars), "has_spread": True}, indent=2))

inside = [b for b in bars if START <= b[0] < END]
description = {
    "format": 1,
    "instruments": [{
        "symbol": "EURUSD",
        "span": [START, END],
        "bars": len(inside),
        "first": inside[0][0],
        "last": inside[-1][0],
        "has_spread": True,
    }],
}
members = [
    ("bundle.json", json.dumps(description, indent=2).encode()),
    ("EURUSD/M1.bin", b"".join(struct.pack("<IiiiiII", *b) for b in inside)),
    ("EURUSD/manifest.json", manifest.encode()),
]
out = HERE / "EURUSD-2024-03.qvdata"
with zipfile.ZipFile(out, "w") as z:
    for name, data in members:
        info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
        info.create_system = 0
        info.create_version = 20
        info.extract_version = 20
        info.external_attr = 0o600 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data, compresslevel=6)
piece = out.read_bytes()
print(len(piece), hashlib.sha256(piece).hexdigest()[:16])
