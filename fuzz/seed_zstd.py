"""Seeds for fuzz_zstd (see library_seeds.py)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_seeds import write_seeds  # noqa: E402

write_seeds("zstd", sys.argv[2])
