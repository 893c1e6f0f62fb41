"""Seeds for fuzz_stream_archive: each seed archive behind the control
byte of -t, of -tq with -P SECRET (the password of the encrypted seeds),
of an extraction with -o and with -n -j, and of -l and Ortview -v; also
archives written by zipfile to a sink it cannot seek in (data descriptors
without sizes), which only the forward pass reads that way."""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def write(self, b):
        self.data += b
        return len(b)

    def writable(self):
        return True


def descriptor_archives():
    text = b''.join(b'line %d of the member text\n' % i for i in range(60))
    out = []
    for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA):
        sink = Unseekable()
        with zipfile.ZipFile(sink, 'w', method) as z:
            for name, data in (('a.txt', text), ('dir/b.bin', bytes(range(256)) * 3),
                               ('empty', b'')):
                info = zipfile.ZipInfo(name)
                info.compress_type = method
                info.external_attr = 0o100644 << 16
                with z.open(info, 'w') as f:
                    f.write(data)
            link = zipfile.ZipInfo('link')
            link.create_system = 3
            link.external_attr = 0o120777 << 16
            z.writestr(link, 'a.txt')
        out.append(bytes(sink.data))
    return out


if __name__ == '__main__':
    seeds = []
    for data in list(archives(sys.argv[1])) + descriptor_archives():
        for control in (b'\x00', b'\x09', b'\x03', b'\x33', b'\x04', b'\x06'):
            seeds.append(control + data)
    write_seeds(sys.argv[2], seeds)
