"""Seeds for fuzz_wildcard: pattern and name pairs for every part of the
pattern syntax, each in the four case and separator modes."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import write_seeds  # noqa: E402

PAIRS = [
    (b'*', b''), (b'a*', b'a'), (b'a**', b'a'), (b'*.txt', b'dir/notes.txt'),
    (b'**.txt', b'dir/notes.txt'), (b'dir/*', b'dir/sub/a'), (b'?', b'/'),
    (b'[a-c]x', b'bx'), (b'[!a-c]x', b'bx'), (b'[c-a]x', b'bx'), (b'[-a]', b'-'),
    (b'[]a]', b']'), (b'*\\?', b'what?'), (b'*.TXT', b'notes.txt'), (b'[A-C]', b'b'),
    (b'[abc', b'a'), (b'*a*a*a*a*b', b'a' * 40), (b'**/*/**/x', b'a/b/c/d/x'),
    (b'*/[/]*', b'a/b'), (b'\\*\\[x]', b'*[x]'), (b'[\\]]', b']'),
]

if __name__ == '__main__':
    seeds = []
    for pattern, name in PAIRS:
        for mode in range(4):
            seeds.append(bytes([mode]) + pattern + b'\0' + name)
    write_seeds(sys.argv[2], seeds)
