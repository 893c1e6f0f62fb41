"""Seeds for fuzz_passwords: the encryption header, CRC, time and first
data bytes of each encrypted member of the shared fixtures and of
zipforge members, behind the control byte, with answer scripts that give
the right password at once, after wrong ones, never (no terminal, an
empty line) and by -P."""
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402

SCRIPTS = [b'SECRET\nSECRET', b'wrong\nx\ny\nSECRET', b'SECRET\n\x01', b'nope\n\nSECRET',
           b'p\xe4ss\np\xe4ss', b'SECRET\n\x02\nSECRET']
CONTROLS = [0x00, 0x01, 0x02, 0x0E, 0x38, 0xB9]


def encrypted_members(blob):
    try:
        infos = zipfile.ZipFile(__import__('io').BytesIO(blob)).infolist()
    except Exception:
        return []
    out = []
    for info in infos:
        if not info.flag_bits & 1:
            continue
        at = info.header_offset
        if blob[at:at + 4] != b'PK\x03\x04':
            continue
        name_length, extra_length = struct.unpack_from('<HH', blob, at + 26)
        start = at + 30 + name_length + extra_length
        header = blob[start:start + 12]
        data = blob[start + 12:start + 12 + max(0, min(info.compress_size - 12, 200))]
        descriptor = bool(info.flag_bits & 8)
        time = struct.unpack_from('<I', blob, at + 10)[0]
        out.append((header, info.CRC, time, descriptor, data, info.compress_size - 12))
    return out


if __name__ == '__main__':
    seeds = []
    for blob in archives(sys.argv[1]):
        for header, crc, time, descriptor, data, left in encrypted_members(blob):
            for control, script in zip(CONTROLS, SCRIPTS * 2):
                control |= 1 if descriptor else 0
                seeds.append(bytes([control]) + header + struct.pack('<II', crc, time)
                             + struct.pack('<H', max(0, min(left, 0xFFFF))) + bytes([len(data)])
                             + data + script)
    write_seeds(sys.argv[2], seeds)
