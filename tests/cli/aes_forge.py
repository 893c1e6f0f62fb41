"""AES members made in the tests, for the cases the tools do not write
(data behind a stream's end, a chosen salt).  The key derivation and the
MAC are Python's hashlib and hmac; the cipher is the openssl command's
AES in ECB mode over the counter blocks, which gives the keystream of the
scheme's counter mode (a 16-byte little-endian counter starting at 1).

entry(...) returns a dict for member_zip.build: method 99, flag bit 0, the
0x9901 block in both extra fields, and salt + verifier + ciphertext + code
as the payload.
"""

import hashlib
import hmac
import struct
import subprocess
import zlib


def keys(password, salt, strength):
    """(AES key, MAC key, verifier) for a password and salt."""
    key_bytes = 8 + 8 * strength
    derived = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_bytes + 2)
    return derived[:key_bytes], derived[key_bytes:2 * key_bytes], derived[2 * key_bytes:]


def keystream(aes_key, length):
    blocks = (length + 15) // 16
    counters = b"".join(struct.pack("<QQ", i, 0) for i in range(1, blocks + 1))
    out = subprocess.run(["openssl", "enc", "-aes-%d-ecb" % (8 * len(aes_key)), "-nopad", "-K",
                          aes_key.hex()], input=counters, capture_output=True, check=True).stdout
    return out[:length]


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
