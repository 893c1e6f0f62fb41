// deflate_bits.h: a small deflate stream writer for the codec tests, so
// that every bit of a hand-made stream is spelled out where it is written.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Appends bits least significant first, as RFC 1951 packs them.
struct BitWriter {
    std::vector<unsigned char> out;
    uint64_t acc = 0;
    int n = 0;

    BitWriter &bits(unsigned value, int count) {
        acc |= uint64_t(value) << n;
        n += count;
        while (n >= 8) {
            out.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            n -= 8;
        }
        return *this;
    }
    // A Huffman code goes out most significant bit first.
    BitWriter &code(unsigned code, int length) {
        for (int i = length - 1; i >= 0; i--)
            bits((code >> i) & 1, 1);
        return *this;
    }
    BitWriter &align() {
        if (n > 0)
            bits(0, 8 - n);
        return *this;
    }
    std::vector<unsigned char> data() const {
        std::vector<unsigned char> d(out);
        if (n > 0)
            d.push_back(static_cast<unsigned char>(acc));
        return d;
    }
};

// Canonical codes (RFC 1951 3.2.2) of a list of lengths: (code, length).
inline std::vector<std::pair<unsigned, int>> canonical_codes(const std::vector<unsigned> &lengths) {
    unsigned count[17] = {};
    for (unsigned l : lengths)
        count[l]++;
    count[0] = 0;
    unsigned next[17] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::pair<unsigned, int>> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] != 0)
            codes[s] = {next[lengths[s]]++, static_cast<int>(lengths[s])};
    return codes;
}

// The fixed literal/length code (RFC 1951 3.2.6).
inline std::pair<unsigned, int> fixed_code(unsigned symbol) {
    if (symbol < 144)
        return {0x30 + symbol, 8};
    if (symbol < 256)
        return {0x190 + symbol - 144, 9};
    if (symbol < 280)
        return {symbol - 256, 7};
    return {0xC0 + symbol - 280, 8};
}

// Writes a dynamic block header: HLIT, HDIST, HCLEN and the code lengths,
// each sent as itself (symbols 0..15) unless `coded` gives the code-length
// symbols with their extra bits.  Returns the canonical codes of the
// literal/length and distance alphabets.
struct DynamicHeader {
    std::vector<std::pair<unsigned, int>> litlen;
    std::vector<std::pair<unsigned, int>> distance;
};

// The code-length code used by write_dynamic_header: 13 symbols of 4 bits
// and 6 of 5 bits, a complete code over all 19 symbols.
inline std::vector<unsigned> header_code_length_lengths() {
    std::vector<unsigned> l(19);
    for (unsigned s = 0; s < 19; s++)
        l[s] = s < 13 ? 4 : 5;
    return l;
}

// The start of a dynamic block: its header bits, the counts of literal/
// length and distance lengths, and the code-length code of
// header_code_length_lengths (all 19 lengths sent); returns that code's
// codes, with which the lengths themselves are to be written.
inline auto write_code_length_code(BitWriter &w, bool last, size_t litlen_count,
                                   size_t distance_count) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(last ? 1 : 0, 1).bits(2, 2);
    w.bits(static_cast<unsigned>(litlen_count - 257), 5);
    w.bits(static_cast<unsigned>(distance_count - 1), 5);
    w.bits(19 - 4, 4);
    std::vector<unsigned> cl = header_code_length_lengths();
    for (unsigned i = 0; i < 19; i++)
        w.bits(cl[order[i]], 3);
    return canonical_codes(cl);
}

inline DynamicHeader write_dynamic_header(BitWriter &w, bool last, const std::vector<unsigned> &litlen,
                                          const std::vector<unsigned> &distance) {
    auto cl_codes = write_code_length_code(w, last, litlen.size(), distance.size());
    for (unsigned l : litlen)
        w.code(cl_codes[l].first, cl_codes[l].second);
    for (unsigned l : distance)
        w.code(cl_codes[l].first, cl_codes[l].second);
    return {canonical_codes(litlen), canonical_codes(distance)};
}
