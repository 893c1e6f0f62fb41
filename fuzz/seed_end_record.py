"""Seeds for fuzz_end_record: the seed archives as they are."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402

if __name__ == '__main__':
    write_seeds(sys.argv[2], archives(sys.argv[1]))
