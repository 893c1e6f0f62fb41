"""Seeds for fuzz_map_name: option bytes and lists of stored names, plain
and hostile (climbing, absolute, backslashes, control characters, VMS
versions, long components)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import write_seeds  # noqa: E402

NAMES = [
    [b'a/b/c.txt', b'a/b/', b'a/d.txt'],
    [b'../../etc/passwd', b'/abs/x', b'///y'],
    [b'dir\\sub\\file.txt', b'..\\..\\evil'],
    [b'a\x07b/c\x7f', b'.\x01./.\x02./x', b'a/.', b'a/..', b'..'],
    [b'file.txt;3', b'x;', b'd;1/f', b'..;1'],
    [b'out/escape', b'inlink/ok', b'out/../x'],
    [b'n' * 300 + b'/x', (b'd' * 200 + b'/') * 25 + b'f'],
    [b'LABEL', b'UPPER/CASE.TXT'],
    [b'typed/new', b'type,abc', b'name,fff'],
]

if __name__ == '__main__':
    seeds = []
    for i, names in enumerate(NAMES):
        for options, entry in ((0, 0), (0x01, 0x80), (0x12, 0x01), (0x44, 0x45), (0x88, 0x0A), (0x02, 0x00)):
            seeds.append(bytes([options, entry, i * 17]) + b'\0'.join(names))
    write_seeds(sys.argv[2], seeds)
