"""Seeds for fuzz_test_archive: each seed archive behind the option bytes
of -t, of an extraction with -o and of an extraction with -a -j -n, each
with -P SECRET (the password of the encrypted seeds), and -t and the
extraction also without a password and with -P pw."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402

if __name__ == '__main__':
    seeds = []
    for data in archives(sys.argv[1]):
        for control in (b'\x00\x00', b'\x02\x00', b'\x16\x01', b'\x62\x88'):
            seeds.append(control + b'\x01' + data)
        for control in (b'\x00\x00', b'\x02\x00'):
            for password in (b'\x00', b'\x02'):
                seeds.append(control + password + data)
    write_seeds(sys.argv[2], seeds)
