// number_format.cpp: the number and ratio forms shared by every report and
// message: 64-bit numbers through a ring of four texts, and the compression
// ratio in tenths of a percent.

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/run_state.h"
#include "util/util.h"

const char FORMAT_HEX_WIDTH[] = "16";
const char FORMAT_HEX_DOT_WIDTH[] = ".16";

// Longest prefix a caller may give (a width or precision such as "9").
constexpr size_t PREFIX_MAX = 14;

// valid_prefix: a prefix holds only flag, width and precision characters,
// so that the format built from it always takes exactly one 64-bit value.
static bool valid_prefix(const char *prefix) {
    for (const char *p = prefix; *p != '\0'; p++) {
        if (std::strchr("0123456789.-+ #", *p) == nullptr)
            return false;
    }
    return true;
}

// format_offset: prints value with the format "%" prefix "ll" radix into the
// next of the four ring texts and returns it.  radix is "d" (the default for
// null), "u", "x" or "X"; the text stays valid for four more calls.
const char *format_offset(uint64_t value, const char *prefix, const char *radix) {
    char format[2 + PREFIX_MAX + 2 + 1 + 1];
    size_t length = 0;
    format[length++] = '%';
    if (prefix != nullptr && valid_prefix(prefix)) {
        size_t prefix_length = strnlen(prefix, PREFIX_MAX);
        std::memcpy(format + length, prefix, prefix_length);
        length += prefix_length;
    }
    format[length++] = 'l';
    format[length++] = 'l';
    char conversion = 'd';
    if (radix != nullptr && radix[0] != '\0' && std::strchr("duxX", radix[0]) != nullptr)
        conversion = radix[0];
    format[length++] = conversion;
    format[length] = '\0';

    work.number_ring_index = (work.number_ring_index + 1) % 4;
    char *text = work.number_ring[work.number_ring_index];
    if (conversion == 'd')
        std::snprintf(text, sizeof work.number_ring[0], format, static_cast<long long>(value));
    else
        std::snprintf(text, sizeof work.number_ring[0], format,
                      static_cast<unsigned long long>(value));
    return text;
}

// Bound of a negative ratio: callers compute (r + 5) / 10 and (5 - r) / 10,
// which must not overflow for sizes that claim absurd growth.
constexpr uint64_t RATIO_MAGNITUDE_MAX = INT_MAX - 5;

// negative_ratio: -magnitude, limited to the bound above.
static int negative_ratio(uint64_t magnitude) {
    if (magnitude > RATIO_MAGNITUDE_MAX)
        magnitude = RATIO_MAGNITUDE_MAX;
    return -static_cast<int>(magnitude);
}

// rounded_quotient: (value + divisor / 2) / divisor without letting the
// sum pass 2^64 (divisor is not 0).
static uint64_t rounded_quotient(uint64_t value, uint64_t divisor) {
    return value / divisor + (value % divisor + divisor / 2) / divisor;
}

// compression_ratio: space saved in tenths of a percent, rounded to the
// nearest; negative when compressed is the larger.  Sizes above 2,000,000
// are divided by a thousandth of the uncompressed size first so that no
// product can overflow.  Untrusted: both sizes (archive fields).
int compression_ratio(uint64_t uncompressed, uint64_t compressed) {
    if (uncompressed == 0)
        return 0;
    if (uncompressed > 2000000) {
        uint64_t d = uncompressed / 1000;
        if (uncompressed >= compressed)
            return static_cast<int>(rounded_quotient(uncompressed - compressed, d));
        return negative_ratio(rounded_quotient(compressed - uncompressed, d));
    }
    // Below 2,000,001 the product by 1000 of a saving cannot overflow.
    if (uncompressed >= compressed)
        return static_cast<int>(
            rounded_quotient(1000 * (uncompressed - compressed), uncompressed));
    uint64_t growth = compressed - uncompressed;
    // A growth that large gives a ratio far beyond the bound anyway.
    if (growth > UINT64_MAX / 1000)
        return negative_ratio(UINT64_MAX);
    return negative_ratio(rounded_quotient(1000 * growth, uncompressed));
}
