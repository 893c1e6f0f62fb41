"""Small deflate / deflate64 stream writer for tests (RFC 1951).

BitWriter puts bits least significant first, as the format does, so that a
test can say what every bit of a hand-made stream means.  FixedBlock emits
literals and matches with the fixed code (RFC 1951 3.2.6), including the
deflate64 forms: length code 285 with 16 extra bits and distance codes 30
and 31 with 14 extra bits."""

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43,
               51, 59, 67, 83, 99, 115, 131, 163, 195, 227]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257,
             385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289,
             16385, 24577, 32769, 49153]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9,
              10, 10, 11, 11, 12, 12, 13, 13, 14, 14]


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        """Appends count bits of value, least significant first."""
        assert 0 <= value < (1 << count) or count == 0
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8
        return self

    def code(self, code, length):
        """Appends a Huffman code, sent most significant bit first."""
        rev = int(format(code, '0%db' % length)[::-1], 2) if length else 0
        return self.bits(rev, length)

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)
        return self

    def data(self):
        """The bytes so far, the last partial byte padded with zeros."""
        return bytes(self.out) + (bytes([self.acc]) if self.n else b'')


def fixed_litlen_code(symbol):
    """(code, length) of a literal/length symbol in the fixed code."""
    if symbol < 144:
        return 0x30 + symbol, 8
    if symbol < 256:
        return 0x190 + symbol - 144, 9
    if symbol < 280:
        return symbol - 256, 7
    return 0xC0 + symbol - 280, 8


class FixedBlock:
    """Writes one block with the fixed code into a BitWriter."""

    def __init__(self, writer, last=True, deflate64=False):
        self.w = writer
        self.deflate64 = deflate64
        writer.bits(1 if last else 0, 1).bits(1, 2)

    def symbol(self, symbol):
        self.w.code(*fixed_litlen_code(symbol))
        return self

    def literal(self, byte):
        return self.symbol(byte)

    def end(self):
        return self.symbol(256)

    def length(self, length):
        if self.deflate64 and length > 258:
            assert length <= 65538
            self.symbol(285)
            self.w.bits(length - 3, 16)
            return self
        if length == 258 and not self.deflate64:
            return self.symbol(285)
        for i in range(len(LENGTH_BASE) - 1, -1, -1):
            if length >= LENGTH_BASE[i] and length - LENGTH_BASE[i] < (1 << LENGTH_EXTRA[i]):
                self.symbol(257 + i)
                self.w.bits(length - LENGTH_BASE[i], LENGTH_EXTRA[i])
                return self
        raise ValueError(length)

    def distance(self, distance):
        top = 32 if self.deflate64 else 30
        for i in range(top - 1, -1, -1):
            if distance >= DIST_BASE[i] and distance - DIST_BASE[i] < (1 << DIST_EXTRA[i]):
                self.w.code(i, 5)
                self.w.bits(distance - DIST_BASE[i], DIST_EXTRA[i])
                return self
        raise ValueError(distance)

    def match(self, length, distance):
        return self.length(length).distance(distance)


def stored_block(writer, payload, last=True):
    """A stored block (RFC 1951 3.2.4)."""
    writer.bits(1 if last else 0, 1).bits(0, 2).align()
    writer.bits(len(payload), 16).bits(len(payload) ^ 0xFFFF, 16)
    for b in payload:
        writer.bits(b, 8)
    return writer
