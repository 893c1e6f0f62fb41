"""Seeds for fuzz_explode: see legacy_seeds.py."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
subprocess.run([sys.executable, os.path.join(here, "legacy_seeds.py"), "6"] + sys.argv[1:], check=True)
