"""AES members made in the tests, for the cases the tools do not write
(data behind a stream's end, a chosen salt).  The key derivation and the
MAC are Python's hashlib and hmac; the cipher is Nettle's AES (through
ctypes: the library the program is built with is there wherever it builds)
in ECB mode over the counter blocks, which gives the keystream of the
scheme's counter mode (a 16-byte little-endian counter starting at 1).

entry(...) returns a dict for member_zip.build: method 99, flag bit 0, the
0x9901 block in both extra fields, and salt + verifier + ciphertext + code
as the payload.
"""

import ctypes
import ctypes.util
import hashlib
import hmac
import struct
import zlib

_nettle = None
# Larger than any of Nettle's AES contexts (60 words of round keys at most).
_AES_CONTEXT_BYTES = 1024


def _library():
    global _nettle
    if _nettle is None:
        name = ctypes.util.find_library("nettle")
        if not name:
            raise RuntimeError("Nettle (libnettle) is needed to make AES members")
        _nettle = ctypes.CDLL(name)
    return _nettle


def aes_ecb(aes_key, data):
    """data (whole 16-byte blocks) encrypted with AES in ECB mode."""
    assert len(aes_key) in (16, 24, 32) and len(data) % 16 == 0
    bits = 8 * len(aes_key)
    lib = _library()
    context = ctypes.create_string_buffer(_AES_CONTEXT_BYTES)
    getattr(lib, "nettle_aes%d_set_encrypt_key" % bits)(context, aes_key)
    out = ctypes.create_string_buffer(len(data))
    getattr(lib, "nettle_aes%d_encrypt" % bits)(context, ctypes.c_size_t(len(data)), out, data)
    return out.raw


def keys(password, salt, strength):
    """(AES key, MAC key, verifier) for a password and salt."""
    key_bytes = 8 + 8 * strength
    derived = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_bytes + 2)
    return derived[:key_bytes], derived[key_bytes:2 * key_bytes], derived[2 * key_bytes:]


def keystream(aes_key, length):
    blocks = (length + 15) // 16
    counters = b"".join(struct.pack("<QQ", i, 0) for i in range(1, blocks + 1))
    return aes_ecb(aes_key, counters)[:length]


def encrypt(data, password, salt, strength=3):
    """salt + verifier + ciphertext + 10-byte code for data."""
    aes_key, mac_key, verifier = keys(password, salt, strength)
    stream = keystream(aes_key, len(data))
    cipher = bytes(a ^ b for a, b in zip(data, stream))
    code = hmac.new(mac_key, cipher, hashlib.sha1).digest()[:10]
    return salt + verifier + cipher + code


def block(version, strength, method):
    return struct.pack("<HHHHBH", 0x9901, 7, version, 0x4541, strength, method)


def entry(name, data, payload, password, salt, method=8, version=2, strength=3):
    """A member_zip entry holding payload (data compressed by method)
    encrypted; AE-1 entries carry the CRC of data, AE-2 ones 0."""
    extra = block(version, strength, method)
    return dict(name=name, data=data, method=99, flags=1, need=51,
                payload=encrypt(payload, password, salt, strength),
                crc=zlib.crc32(data) & 0xFFFFFFFF if version == 1 else 0,
                usize=len(data), extra=extra, local_extra=extra)
