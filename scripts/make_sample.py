#!/usr/bin/env python3
"""Writes docs/sample.zip, the small archive that `make demo` shows.
Deterministic: fixed times and contents."""

import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "docs", "sample.zip")

POEM = "".join(f"Line {i:03d}: the quick brown fox jumps over the lazy dog.\n" for i in range(1, 201))

with zipfile.ZipFile(OUT, "w") as z:
    z.comment = b"Ortex sample archive"
    for name, data, method in [
        ("sample/", b"", zipfile.ZIP_STORED),
        ("sample/README.txt", b"This archive shows what ortex can do.\n", zipfile.ZIP_STORED),
        ("sample/fox.txt", POEM.encode(), zipfile.ZIP_DEFLATED),
        ("sample/data/numbers.bin", bytes(range(256)) * 64, zipfile.ZIP_DEFLATED),
    ]:
        info = zipfile.ZipInfo(name, date_time=(2026, 12, 24, 9, 30, 0))
        info.create_system = 3
        info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else (0o100644 << 16)
        info.compress_type = method
        z.writestr(info, data)
