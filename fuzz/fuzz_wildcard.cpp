// fuzz_wildcard: libFuzzer target for match_wildcard with arbitrary
// pattern and name pairs, with and without the "/" separator rule and
// with and without case folding.  Every call must end (hangs are caught by
// -timeout) and return one of the three results, and the answer must be
// the one of a plain exhaustive matcher written straight from the pattern
// rules: the matcher's shortcuts (the abort results, shortened star runs)
// may save time but never change an answer.
//
// Input: byte 0 (bit 0 case folding, bit 1 separator "/"), then the
// pattern, a NUL byte, and the name.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/util.h"

namespace {

// The reference: the pattern rules tried exhaustively.  Stars try exactly
// the positions the rules give them (a single star under the separator rule
// stays in its segment and goes on at its end only before a separator; a
// star that may cross anything never tries the empty rest at the very end
// of the name), but no failure cuts the search short.  Results are kept
// per pattern and name position, so the search is polynomial.
struct Model {
    bool fold;
    unsigned sep;
    const unsigned char *pattern;
    const unsigned char *name;
    size_t name_length;
    std::vector<signed char> memo;  // -1 unknown, else 0/1
    size_t stride;
};

unsigned fold_byte(const Model &m, unsigned c) {
    return m.fold && std::isupper(static_cast<int>(c)) ? static_cast<unsigned>(std::tolower(static_cast<int>(c))) : c;
}

bool literal_tail(const unsigned char *p) {
    for (; *p; p++) {
        if (*p == '\\') {
            if (!p[1])
                return true;
            p++;
        } else if (*p == '?' || *p == '*' || *p == '[') {
            return false;
        }
    }
    return true;
}

bool model_match(Model &m, const unsigned char *p, const unsigned char *s);

bool model_star_anywhere(Model &m, const unsigned char *p, const unsigned char *s) {
    if (*p == '\0')
        return true;
    if (literal_tail(p)) {
        std::string tail;
        for (const unsigned char *q = p; *q; q++) {
            if (*q == '\\') {
                if (!q[1])
                    return false;
                q++;
            }
            tail += static_cast<char>(*q);
        }
        size_t n = std::strlen(reinterpret_cast<const char *>(s));
        if (n < tail.size())
            return false;
        const unsigned char *at = s + n - tail.size();
        for (size_t i = 0; i < tail.size(); i++)
            if (fold_byte(m, static_cast<unsigned char>(tail[i])) != fold_byte(m, at[i]))
                return false;
        return true;
    }
    for (; *s; s++)
        if (model_match(m, p, s))
            return true;
    return false;
}

// One bracket list at p (after "["): whether it holds the name byte c;
// *after receives the pattern position behind the "]", null when the list
// is not closed.
bool model_set(const Model &m, const unsigned char *p, unsigned c, const unsigned char **after) {
    bool negative = *p == '!' || *p == '^';
    if (negative)
        p++;
    const unsigned char *end = p;
    while (*end && *end != ']') {
        if (*end == '\\' && end[1])
            end++;
        end++;
    }
    if (*end != ']') {
        *after = nullptr;
        return false;
    }
    *after = end + 1;
    unsigned want = fold_byte(m, c);
    bool hit = false, range = false, have_member = false;
    unsigned low = 0, previous = 0;
    for (const unsigned char *q = p; q < end && !hit;) {
        unsigned b = *q;
        bool escaped = false;
        if (b == '\\') {
            q++;
            b = *q;
            escaped = true;
        }
        q++;
        if (!escaped && b == '-' && q - 1 != p && have_member) {
            range = true;
            low = previous;
            have_member = false;
            continue;
        }
        previous = b;
        have_member = true;
        if (q < end && *q == '-')
            continue;  // only a low bound
        if (range) {
            range = false;
            for (unsigned x = fold_byte(m, low); x <= fold_byte(m, b); x++)
                if (fold_byte(m, x) == want)
                    hit = true;
        } else if (fold_byte(m, b) == want) {
            hit = true;
        }
    }
    return hit != negative;
}

bool model_match(Model &m, const unsigned char *p, const unsigned char *s) {
    size_t key = static_cast<size_t>(p - m.pattern) * m.stride + static_cast<size_t>(s - m.name);
    if (m.memo[key] >= 0)
        return m.memo[key] != 0;
    bool result = false;
    for (;;) {
        unsigned c = *p++;
        if (c == '\0') {
            result = *s == '\0';
            break;
        }
        if (c == '?') {
            if (*s == '\0' || (m.sep && *s == m.sep))
                break;
            s++;
            continue;
        }
        if (c == '*') {
            if (m.sep && *p == '*') {
                result = model_star_anywhere(m, p + 1, s);
                break;
            }
            if (!m.sep) {
                result = model_star_anywhere(m, p, s);
                break;
            }
            bool found = false;
            for (; *s && *s != m.sep; s++)
                if (model_match(m, p, s)) {
                    found = true;
                    break;
                }
            if (found) {
                result = true;
                break;
            }
            if (*p == '\0') {
                result = *s == '\0';
                break;
            }
            if (*p == m.sep || (p[0] == '\\' && p[1] == m.sep))
                continue;
            break;
        }
        if (c == '[') {
            if (*s == '\0')
                break;
            const unsigned char *after = nullptr;
            bool hit = model_set(m, p, *s, &after);
            if (!hit)
                break;
            s++;
            p = after;
            continue;
        }
        if (c == '\\') {
            c = *p++;
            if (c == '\0')
                break;
        }
        if (fold_byte(m, c) != fold_byte(m, *s))
            break;
        s++;
    }
    m.memo[key] = result ? 1 : 0;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int fold = data[0] & 1;
    int separator = (data[0] & 2) ? '/' : 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t left = size - 1;
    const char *nul = static_cast<const char *>(std::memchr(rest, 0, left));
    std::string pattern(rest, nul ? static_cast<size_t>(nul - rest) : left);
    std::string name;
    if (nul != nullptr) {
        const char *n = nul + 1;
        size_t n_left = left - static_cast<size_t>(n - rest);
        const char *n_end = static_cast<const char *>(std::memchr(n, 0, n_left));
        name.assign(n, n_end ? static_cast<size_t>(n_end - n) : n_left);
    }

    int result = match_wildcard(pattern.c_str(), name.c_str(), fold, separator);
    if (result != MATCH_NO && result != MATCH_YES && result != MATCH_ABORT)
        std::abort();

    Model m;
    m.fold = fold != 0;
    m.sep = static_cast<unsigned>(separator);
    m.pattern = reinterpret_cast<const unsigned char *>(pattern.c_str());
    m.name = reinterpret_cast<const unsigned char *>(name.c_str());
    m.name_length = name.size();
    m.stride = name.size() + 1;
    m.memo.assign((pattern.size() + 1) * m.stride, -1);
    bool want = model_match(m, m.pattern, m.name);
    if (want != (result == MATCH_YES)) {
        std::fprintf(stderr, "pattern \"%s\" name \"%s\" fold %d sep %d: got %d, rules say %d\n",
                     pattern.c_str(), name.c_str(), fold, separator, result, want);
        std::abort();
    }
    return 0;
}
