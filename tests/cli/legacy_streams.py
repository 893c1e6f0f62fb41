"""Hand-made streams of the shrink and implode methods, for what zipforge's
encoders never write: chosen code lengths, long matches at the far end of
an 8 KiB dictionary, matches reaching before the first byte, clears at
every code width, codes equal to the next code to be defined.

implode_stream(tokens, ...) writes tokens ("lit", byte) and
("match", length, distance) with the given trees (uniform complete trees
by default); expand(tokens) is what they stand for, bytes before the
start of the output reading as zeros.  shrink_stream(ops) writes codes
(ints) and the escapes "widen" (256, 1) and "clear" (256, 2) at the
current width.
"""

import importlib.util

from cli_support import ZIPFORGE

_spec = importlib.util.spec_from_file_location("zipforge", ZIPFORGE)
zipforge = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(zipforge)

UNIFORM_64 = [6] * 64          # a complete tree of 64 codes
UNIFORM_256 = [8] * 256        # a complete tree of 256 codes


def implode_stream(tokens, dict_kb=8, trees=3, literal_lengths=None, length_lengths=None,
                   distance_lengths=None, descriptions=None):
    """The stream and its general-purpose flag bits.  descriptions, when
    given, replaces the tree descriptions (bytes) as they are written."""
    literal_tree = trees == 3
    literal_lengths = literal_lengths or UNIFORM_256
    length_lengths = length_lengths or UNIFORM_64
    distance_lengths = distance_lengths or UNIFORM_64
    low_bits = 7 if dict_kb == 8 else 6
    min_match = 3 if literal_tree else 2
    head = b""
    if descriptions is not None:
        head = descriptions
    else:
        if literal_tree:
            head += zipforge.tree_description(literal_lengths)
        head += zipforge.tree_description(length_lengths)
        head += zipforge.tree_description(distance_lengths)
    lit_codes = zipforge.implode_stream_codes(literal_lengths)
    len_codes = zipforge.implode_stream_codes(length_lengths)
    dist_codes = zipforge.implode_stream_codes(distance_lengths)
    bw = zipforge.BitWriter()
    for token in tokens:
        if token[0] == "lit":
            bw.put(1, 1)
            if literal_tree:
                bw.put(*lit_codes[token[1]])
            else:
                bw.put(token[1], 8)
        else:
            _, length, distance = token
            d = distance - 1
            bw.put(0, 1)
            bw.put(d & ((1 << low_bits) - 1), low_bits)
            bw.put(*dist_codes[d >> low_bits])
            symbol = length - min_match
            if symbol >= 63:
                bw.put(*len_codes[63])
                bw.put(symbol - 63, 8)
            else:
                bw.put(*len_codes[symbol])
    flags = (2 if dict_kb == 8 else 0) | (4 if literal_tree else 0)
    return head + bw.finish(), flags


def expand(tokens):
    out = bytearray()
    for token in tokens:
        if token[0] == "lit":
            out.append(token[1])
        else:
            _, length, distance = token
            for _ in range(length):
                src = len(out) - distance
                out.append(out[src] if src >= 0 else 0)
    return bytes(out)


def shrink_stream(ops):
    bw = zipforge.BitWriter()
    width = 9
    for op in ops:
        if op == "widen":
            bw.put(256, width)
            bw.put(1, width)
            width += 1
        elif op == "clear":
            bw.put(256, width)
            bw.put(2, width)
        else:
            bw.put(op, width)
    return bw.finish()
