// inflate_tables.h: constants of the deflate format (RFC 1951 sections
// 3.2.5 to 3.2.7) and of deflate64 (APPNOTE 4.4.5, method 9: a 64 KiB
// window, length code 285 with 16 extra bits, distance codes 30 and 31).
#pragma once

#include <cstdint>

// Length bases and extra bits for length codes 257..287 (RFC 1951 3.2.5).
// Code 285 is 258 with no extra bits in deflate and 3 with 16 extra bits in
// deflate64; codes 286 and 287 are invalid (extra bits 99).
constexpr uint16_t DEFLATE_LENGTH_BASE[31] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint16_t DEFLATE64_LENGTH_BASE[31] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3,   0,  0};
constexpr uint8_t DEFLATE_LENGTH_EXTRA[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint8_t DEFLATE64_LENGTH_EXTRA[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};

// Distance bases for codes 0..31 (RFC 1951 3.2.5; 30 and 31 are deflate64's).
constexpr uint16_t DEFLATE_DISTANCE_BASE[32] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Distance extra bits; codes 30 and 31 are invalid in deflate.
constexpr uint8_t DEFLATE_DISTANCE_EXTRA[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
constexpr uint8_t DEFLATE64_DISTANCE_EXTRA[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Order in which the code-length code lengths are sent (RFC 1951 3.2.7).
constexpr uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned LITERAL_SIMPLE_COUNT = 257;   // literals and end of block
constexpr unsigned END_OF_BLOCK = 256;
constexpr unsigned MAX_LITLEN_CODES = 288;
constexpr unsigned MAX_DISTANCE_CODES = 32;
constexpr unsigned CODE_LENGTH_CODES = 19;
constexpr int MAX_DEFLATE_MATCH = 258;           // longest match but deflate64's 285

// Root widths of the multi-level tables that fix how far a decode reads:
// dynamic literal/length 9 and distance 6, code lengths 7, fixed code 7
// and 5.
constexpr int DYNAMIC_LITLEN_ROOT = 9;
constexpr int DYNAMIC_DISTANCE_ROOT = 6;
constexpr int CODE_LENGTH_ROOT = 7;
constexpr int FIXED_LITLEN_ROOT = 7;
constexpr int FIXED_DISTANCE_ROOT = 5;
