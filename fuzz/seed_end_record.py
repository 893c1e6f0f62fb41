"""Seeds for fuzz_end_record: the seed archives behind the padding byte:
as they are, behind 70 KiB of zeros, and behind 3 KiB of signatures."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402

if __name__ == '__main__':
    seeds = []
    for data in archives(sys.argv[1]):
        for control in (0x00, 0x46, 0x83):
            seeds.append(bytes([control]) + data)
    write_seeds(sys.argv[2], seeds)
