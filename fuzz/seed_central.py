"""Seeds for fuzz_central: each seed archive behind the option bytes of the
short listing, the verbose listing with -L, and the timestamp scan."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402

if __name__ == '__main__':
    seeds = []
    for data in archives(sys.argv[1]):
        for control in (0x00, 0x05, 0x02, 0x5B):
            seeds.append(bytes([control]) + data)
    write_seeds(sys.argv[2], seeds)
