// wildcard.cpp: shell-style matching of member names and archive names
// against patterns with ?, *, **, [sets], [!sets] and backslash escapes.
//
// The matcher is recursive only at stars, so its depth is at most twice the
// number of stars in the pattern; runs of stars are first shortened to what
// can matter, so that the depth is also bounded by the length of the name.
//
// Its running time is kept polynomial by the abort result: when a star has
// tried every later position of the name and none matched, no outer star
// can do better by starting later, because the inner star would only see a
// shorter piece of the same name.  The star passes MATCH_ABORT up and every
// enclosing star stops at once.  Without this a pattern such as *a*a*a*a*b
// against a long run of a's takes exponential time.
//
// A star that may not cross the separator (with -W) and finds nothing in
// its segment fails for that segment only: a double star further out may
// still succeed by starting in a later segment.  It reports this with the
// internal result MATCH_ABORT_SEGMENT, which promises that the same rest of
// the pattern fails at every later start before and at the next separator.
// Single stars pass it up like an abort; a double star skips to the next
// segment and goes on.  A list in brackets that contains the separator can
// step over a segment boundary and so weakens the promise; as with the
// plain abort, such patterns may miss a match the long way round.

#include <cctype>
#include <cstring>

#include "util/util.h"

// Internal result: no match, and none for any later start in the same
// segment of the name (see above).  Never returned to callers.
constexpr int MATCH_ABORT_SEGMENT = 3;

// Everything the recursion needs besides the two positions.
struct MatchRules {
    bool fold_case;
    unsigned separator;            // 0: no separator rule
    const unsigned char *name_end;  // the name's terminating NUL
    bool sharpen;                  // nested single stars may report segment failures
};

// fold_byte: the byte compared for c: its lower-case form when matching
// ignores case and the library classes c as upper case.
static inline unsigned fold_byte(const MatchRules &rules, unsigned c) {
    if (rules.fold_case && std::isupper(static_cast<int>(c)))
        return static_cast<unsigned>(std::tolower(static_cast<int>(c)));
    return c;
}

// is_literal_tail: true when the rest of the pattern holds no unescaped ?,
// * or [; a backslash hides the byte after it.
static bool is_literal_tail(const unsigned char *p) {
    for (; *p != '\0'; p++) {
        if (*p == '\\') {
            if (p[1] == '\0')
                return true;
            p++;
        } else if (*p == '?' || *p == '*' || *p == '[') {
            return false;
        }
    }
    return true;
}

// match_literal_tail: compares a literal rest of the pattern, backslashes
// removed, with the same number of bytes at the end of the name.  Returns
// MATCH_YES or MATCH_NO (also for a backslash that ends the pattern, which
// can never match).
static int match_literal_tail(const MatchRules &rules, const unsigned char *p,
                              const unsigned char *s) {
    size_t tail_bytes = 0;
    for (const unsigned char *q = p; *q != '\0'; q++, tail_bytes++) {
        if (*q == '\\') {
            if (q[1] == '\0')
                return MATCH_NO;
            q++;
        }
    }
    size_t name_bytes = static_cast<size_t>(rules.name_end - s);
    if (name_bytes < tail_bytes)
        return MATCH_NO;
    s += name_bytes - tail_bytes;
    for (; *p != '\0'; p++, s++) {
        if (*p == '\\')
            p++;
        if (fold_byte(rules, *p) != fold_byte(rules, *s))
            return MATCH_NO;
    }
    return MATCH_YES;
}

// set_contains: whether the list between list and end (the bytes after "["
// or "[!" up to the closing "]") holds the name byte, folded as needed.
// A "-" first in the list is a member; an unescaped "-" after a member opens
// a range whose low bound is that member; a member followed by "-" is only
// a low bound and is not compared by itself; a backslash makes the next
// byte an ordinary member.
static bool set_contains(const MatchRules &rules, const unsigned char *list,
                         const unsigned char *end, unsigned name_byte) {
    bool after_member = false;
    bool range_open = false;
    unsigned previous = 0;
    unsigned low = 0;
    const unsigned char *q = list;
    while (q < end) {
        unsigned member = *q;
        if (member == '\\') {
            q++;  // the closing scan guarantees a byte before end
            member = *q;
        } else if (member == '-' && q != list && after_member) {
            range_open = true;
            low = previous;
            after_member = false;
            q++;
            continue;
        }
        q++;
        previous = member;
        after_member = true;
        if (q < end && *q == '-') {
            range_open = false;
            continue;
        }
        if (range_open) {
            range_open = false;
            // A range whose low bound is above its high bound is empty.
            unsigned high = fold_byte(rules, member);
            for (unsigned x = fold_byte(rules, low); x <= high; x++) {
                if (fold_byte(rules, x) == name_byte)
                    return true;
            }
        } else if (fold_byte(rules, member) == name_byte) {
            return true;
        }
    }
    return false;
}

// shorten_star_run: given p just after a star, skips stars of the run that
// cannot change the result, so that recursion does not grow with the length
// of a run.  Without a separator, two or more stars act like exactly two
// (each later star may only start where the one before could stop, before
// the end of the name).  With one, stars pair up into double stars, and two
// or more double stars act like two; a single star left over stays.
// Returns the new position after the first star.
static const unsigned char *shorten_star_run(const unsigned char *p, unsigned separator) {
    size_t extra = 0;
    while (p[extra] == '*')
        extra++;
    // Stars kept after this one; an even number is dropped to keep pairs.
    size_t keep = separator == 0 ? 1 : 4 - extra % 2;
    return extra > keep ? p + (extra - keep) : p;
}

// match_from: matches the rest of the name s against the rest of the
// pattern p.  Returns MATCH_YES, MATCH_NO, MATCH_ABORT or, with a
// separator, MATCH_ABORT_SEGMENT.  nested is false only for the outermost
// call, which gives the plain results; in a nested call (made by a star) a
// single star that fails after its segment is sharpened to
// MATCH_ABORT_SEGMENT, unless the pattern has a bracket list (which could
// match the separator and so step into the next segment).
static int match_from(const MatchRules &rules, const unsigned char *p, const unsigned char *s,
                      bool nested) {
    const unsigned separator = rules.separator;
    for (;;) {
        unsigned c = *p++;
        switch (c) {
        case '\0':
            return *s == '\0' ? MATCH_YES : MATCH_NO;

        case '?':
            if (*s == '\0' || (separator != 0 && *s == separator))
                return MATCH_NO;
            s++;
            continue;

        case '*':
            p = shorten_star_run(p, separator);
            if (separator != 0 && *p != '*') {
                // A single star stays within the current segment.
                for (; *s != '\0' && *s != separator; s++) {
                    int result = match_from(rules, p, s, true);
                    if (result != MATCH_NO)
                        return result;
                }
                // What follows depends only on where the segment ends, so
                // for an enclosing star a failure here holds for the whole
                // segment.
                bool sharpen = nested && rules.sharpen;
                if (*p == '\0') {
                    if (*s == '\0')
                        return MATCH_YES;
                    return sharpen ? MATCH_ABORT_SEGMENT : MATCH_NO;
                }
                if (*p == separator || (p[0] == '\\' && p[1] == separator)) {
                    // The rest starts at the name's separator.
                    if (!sharpen)
                        continue;
                    int result = match_from(rules, p, s, true);
                    return result == MATCH_NO ? MATCH_ABORT_SEGMENT : result;
                }
                return *s == '\0' ? MATCH_ABORT : MATCH_ABORT_SEGMENT;
            }
            if (separator != 0)
                p++;  // "**": any run of bytes, separators included
            if (*p == '\0')
                return MATCH_YES;
            if (is_literal_tail(p))
                return match_literal_tail(rules, p, s);
            // The empty remainder at the very end of the name is not tried.
            while (*s != '\0') {
                int result = match_from(rules, p, s, true);
                if (result == MATCH_YES || result == MATCH_ABORT)
                    return result;
                const unsigned char *next = s + 1;
                if (result == MATCH_ABORT_SEGMENT && *s != separator) {
                    // Starts up to and at the next separator fail as well.
                    while (*next != '\0' && *next != separator)
                        next++;
                    if (*next == separator)
                        next++;
                }
                s = next;
            }
            return MATCH_ABORT;

        case '[': {
            if (*s == '\0')
                return MATCH_NO;
            bool negative = *p == '!' || *p == '^';
            if (negative)
                p++;
            const unsigned char *end = p;
            while (*end != '\0' && *end != ']') {
                if (*end == '\\' && end[1] != '\0')
                    end++;
                end++;
            }
            // A list without its closing bracket matches nothing.
            if (*end != ']')
                return MATCH_NO;
            bool hit = set_contains(rules, p, end, fold_byte(rules, *s));
            if (hit == negative)
                return MATCH_NO;
            s++;
            p = end + 1;
            continue;
        }

        case '\\':
            c = *p++;
            if (c == '\0')
                return MATCH_NO;
            [[fallthrough]];
        default:
            if (fold_byte(rules, c) != fold_byte(rules, *s))
                return MATCH_NO;
            s++;
            continue;
        }
    }
}

// match_wildcard: MATCH_YES when name matches pattern, else MATCH_NO or
// MATCH_ABORT (both no match).  case_insensitive folds upper case; with a
// separator, ? and * do not match it and ** crosses it.  Neither string is
// modified.  Untrusted: the name (from the archive or a directory) and the
// pattern (from the command line).
int match_wildcard(const char *pattern, const char *name, int case_insensitive, int separator) {
    MatchRules rules;
    rules.fold_case = case_insensitive != 0;
    rules.separator = static_cast<unsigned char>(separator);
    const unsigned char *subject = reinterpret_cast<const unsigned char *>(name);
    rules.name_end = subject + std::strlen(name);
    rules.sharpen = rules.separator != 0 && std::strchr(pattern, '[') == nullptr;
    int result =
        match_from(rules, reinterpret_cast<const unsigned char *>(pattern), subject, false);
    return result == MATCH_ABORT_SEGMENT ? MATCH_ABORT : result;
}
