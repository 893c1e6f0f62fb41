"""Seeds for fuzz_ortview: each seed archive behind the option bytes of the
short format with header and totals, the verbose report, the long format
with -T, and the names with -C patterns."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402

if __name__ == '__main__':
    seeds = []
    for data in archives(sys.argv[1]):
        for control in (0x1A, 0x05, 0x44, 0x81):
            seeds.append(bytes([control]) + data)
    write_seeds(sys.argv[2], seeds)
