// Wildcard matching of member and archive names.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/util.h"

namespace {

struct WildCase {
    const char *pattern;
    const char *name;
    bool nocase;
    bool stop_at_dir;
    bool expect_match;
};

// Folds the three results into two: MATCH_NO and MATCH_ABORT both count as no match. Tests that
// care which of them comes back call match_wildcard directly.
bool matches(const char *pattern, const char *name, bool nocase, bool stop_at_dir) {
    return match_wildcard(pattern, name, nocase ? 1 : 0, stop_at_dir ? '/' : 0) == MATCH_YES;
}

}  // namespace

// The rows pin down rules that differ from common shells. Without the separator a star followed by
// another star needs at least one byte left, so a** rejects "a"; with the separator ** is one
// token and accepts it. A ] right after [ closes the set, which leaves [] matching nothing and [!]
// matching any one byte.
static const WildCase wildcard_cases[] = {
    // Plain bytes and the end of both strings.
    {"abc", "abc", false, false, true},
    {"abc", "abd", false, false, false},
    {"abc", "ab", false, false, false},
    {"ab", "abc", false, false, false},
    {"", "", false, false, true},
    {"", "a", false, false, false},
    // ?
    {"a?c", "abc", false, false, true},
    {"a?c", "ac", false, false, false},
    {"?", "", false, false, false},
    {"a?b", "a/b", false, false, true},
    {"a?b", "a/b", false, true, false},
    // * without a separator
    {"*", "", false, false, true},
    {"*", "anything/at/all", false, false, true},
    {"a*", "a", false, false, true},
    {"a**", "a", false, false, false},
    {"a**", "ab", false, false, true},
    {"*.txt", "dir/notes.txt", false, false, true},
    {"*.txt", "notes.txt.gz", false, false, false},
    {"*x*", "abc", false, false, false},
    {"*x*", "axc", false, false, true},
    {"a*b*c", "a-b-c", false, false, true},
    {"a*b*c", "a-c-b", false, false, false},
    {"*a?", "ba", false, false, false},
    {"*a?", "bab", false, false, true},
    // * and ** with the separator
    {"*", "", false, true, true},
    {"a**", "a", false, true, true},
    {"*.txt", "notes.txt", false, true, true},
    {"*.txt", "dir/notes.txt", false, true, false},
    {"**.txt", "notes.txt", false, true, true},
    {"**.txt", "dir/notes.txt", false, true, true},
    {"dir/*", "dir/a", false, true, true},
    {"dir/*", "dir/sub/a", false, true, false},
    {"dir/*", "dir/", false, true, true},
    {"*/a", "dir/a", false, true, true},
    {"*/a", "dir/sub/a", false, true, false},
    {"*\\/a", "dir/a", false, true, true},
    {"*/*/*", "a/b/c", false, true, true},
    {"*/*/*", "a/b", false, true, false},
    {"d*r/*.c", "dir/x.c", false, true, true},
    {"d*x/*.c", "dir/x.c", false, true, false},
    {"**", "a/b/c", false, true, true},
    {"**/*.c", "a/b/c.c", false, true, true},
    {"**/*.c", "a/b.c/d.c", false, true, true},
    {"**/*x", "a/bx/cx", false, true, true},
    {"**/*x", "a/bx/cy", false, true, false},
    {"a/**/b*", "a/x/y/bz", false, true, true},
    {"a/**/b*", "a/x/y/bz/q", false, true, false},
    // Runs of stars
    {"a***", "a", false, false, false},
    {"a***", "ab", false, false, true},
    {"***", "", false, false, false},
    {"a*****b", "ab", false, false, true},
    {"a*****b", "axb", false, false, true},
    {"a**", "a", false, true, true},
    {"a***", "a", false, true, false},
    {"a****", "a", false, true, false},
    {"a******", "a", false, true, false},
    {"a*****", "a/b", false, true, true},
    {"a*******", "a/b", false, true, true},
    {"\\***", "*", false, false, false},
    {"\\***", "*x", false, false, true},
    // Sets and ranges
    {"[a-c]x", "bx", false, false, true},
    {"[!a-c]x", "bx", false, false, false},
    {"[!a-c]x", "dx", false, false, true},
    {"[^a-c]x", "dx", false, false, true},
    {"[c-a]x", "bx", false, false, false},
    {"[c-a]x", "cx", false, false, false},
    {"[-a]", "-", false, false, true},
    {"[-a]", "a", false, false, true},
    {"[!-a]", "-", false, false, false},
    {"[]a]", "]", false, false, false},
    {"[]a]", "a]", false, false, false},
    {"[]", "", false, false, false},
    {"[]", "a", false, false, false},
    {"[!]", "a", false, false, true},
    {"[!]", "", false, false, false},
    {"[abc", "a", false, false, false},
    {"[abc", "[abc", false, false, false},
    {"[ab\\]]", "]", false, false, true},
    {"[\\-a]", "-", false, false, true},
    {"[a\\-c]", "b", false, false, false},  // an escaped '-' is a member
    {"[a\\-c]", "-", false, false, true},
    {"[\\!-#]", "\"", false, false, true},  // an escaped byte may open a range
    {"[a-c-e]", "b", false, false, false},  // c is a low bound only
    {"[a-c-e]", "d", false, false, true},
    {"[a-]", "a", false, false, false},     // a low bound without a high one
    {"[ace]", "c", false, false, true},
    {"[ace]", "d", false, false, false},
    {"[0-9][0-9]", "42", false, false, true},
    {"[0-9]", "", false, false, false},
    {"x[/]y", "x/y", false, true, true},
    // Escapes
    {"*\\?", "why?", false, false, true},
    {"*\\?", "why", false, false, false},
    {"\\*", "*", false, false, true},
    {"\\*", "a", false, false, false},
    {"a\\", "a", false, false, false},
    {"*\\", "a\\", false, false, false},
    {"\\[a]", "[a]", false, false, true},
    {"*\\*x", "a*x", false, false, true},
    {"*\\*x", "abx", false, false, false},
    // Case folding
    {"*.TXT", "notes.txt", true, false, true},
    {"*.TXT", "notes.txt", false, false, false},
    {"*.txt", "NOTES.TXT", true, false, true},
    {"[A-C]", "b", true, false, true},
    {"[a-c]", "B", true, false, true},
    {"[A-C]", "b", false, false, false},
    {"ReadMe", "README", true, false, true},
    {"\\A", "a", true, false, true},
    {"*.Txt", "dir/NOTES.tXT", true, true, false},
    {"**.Txt", "dir/NOTES.tXT", true, true, true},
};

TEST(MatchWildcard, Cases) {
    for (const WildCase &c : wildcard_cases)
        EXPECT_EQ(matches(c.pattern, c.name, c.nocase, c.stop_at_dir), c.expect_match)
            << "pattern '" << c.pattern << "' name '" << c.name << "'"
            << (c.nocase ? " -C" : "") << (c.stop_at_dir ? " -W" : "");
}

// MATCH_NO means that this attempt failed and a star further out may try its next position.
// MATCH_ABORT means that moving on cannot help, so the outer stars stop too.
TEST(MatchWildcard, ResultValues) {
    EXPECT_EQ(match_wildcard("abc", "abd", 0, 0), MATCH_NO);
    EXPECT_EQ(match_wildcard("[abc", "a", 0, 0), MATCH_NO);
    EXPECT_EQ(match_wildcard("a*b", "a", 0, 0), MATCH_NO);       // literal tail
    EXPECT_EQ(match_wildcard("a*?", "a", 0, 0), MATCH_ABORT);    // nothing left for the star
    EXPECT_EQ(match_wildcard("*x?", "abcd", 0, 0), MATCH_ABORT); // every split tried
    // The star cannot leave the segment "ab", and no x is found in it.
    EXPECT_EQ(match_wildcard("*x/y", "ab/c", 0, '/'), MATCH_ABORT);
    // The star is last in the pattern and stops at the slash after "sub"; with name left over this
    // is a plain no.
    EXPECT_EQ(match_wildcard("dir/*", "dir/sub/a", 0, '/'), MATCH_NO);
    EXPECT_EQ(match_wildcard("*", "", 0, 0), MATCH_YES);
}

// --- cross-check against a plain dynamic-programming matcher ------------------
//
// For patterns of literal bytes, ?, single stars and (with the separator)
// double stars, never three in a row, the matcher must agree with the
// textbook definition: * is any run (with the separator: any run without
// it), ** any run, ? one byte (not the separator).  This checks that the
// abort shortcuts never cut off a real match.

namespace {

// Fills the table from the ends of both strings towards the front, so the rows i + 1 and i + 2
// that an entry reads are complete. It has no escapes or sets: a backslash or [ would count as an
// ordinary byte, and random_pattern produces neither.
bool reference_match(const std::string &pattern, const std::string &name, bool stop_at_dir) {
    size_t np = pattern.size(), nn = name.size();
    // can[i][j]: pattern from i matches name from j.
    std::vector<std::vector<char>> can(np + 1, std::vector<char>(nn + 1, 0));
    // The empty pattern matches the empty rest of the name and nothing else; the other entries of
    // this row stay 0.
    can[np][nn] = 1;
    for (size_t i = np; i-- > 0;) {
        char c = pattern[i];
        bool double_star = stop_at_dir && c == '*' && i + 1 < np && pattern[i + 1] == '*';
        for (size_t j = nn + 1; j-- > 0;) {
            bool result = false;
            if (double_star) {
                // Skips both stars by reading row i + 2, and lets k pass separators up to nn, the
                // empty rest.
                for (size_t k = j; k <= nn && !result; k++)
                    result = can[i + 2][k];
            } else if (c == '*') {
                for (size_t k = j; k <= nn && !result; k++) {
                    result = can[i + 1][k];
                    if (stop_at_dir && k < nn && name[k] == '/')
                        break;
                }
            } else if (j < nn) {
                // At j == nn no byte is left and the result stays false; that also keeps j + 1
                // within the row.
                bool one = c == '?' ? !(stop_at_dir && name[j] == '/') : c == name[j];
                result = one && can[i + 1][j + 1];
            }
            can[i][j] = result;
        }
        // A second star of a pair is consumed with the first.
        if (i > 0 && stop_at_dir && c == '*' && pattern[i - 1] == '*' &&
            !(i > 1 && pattern[i - 2] == '*'))
            continue;
    }
    return can[0][0];
}

// Small deterministic generator, so that failures can be replayed.
struct Lcg {
    uint64_t state;
    // Advances the state and reduces its upper 31 bits to 0 up to bound - 1; bound must not be 0.
    // Each call shifts what later calls return, so an extra draw anywhere changes every case after
    // it.
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<unsigned>((state >> 33) % bound);
    }
};

// Makes up to six draws. A star that would make a run too long is dropped, not redrawn, so the
// pattern can come out shorter than length.
std::string random_pattern(Lcg &rng, bool stop_at_dir) {
    static const char pieces[] = "ab/?*";
    std::string pattern;
    unsigned length = rng.next(7);
    for (unsigned k = 0; k < length; k++) {
        char c = pieces[rng.next(5)];
        if (c == '*') {
            size_t run = 0;
            // Counts the stars already at the end of the pattern. Without the separator one is the
            // limit, so a second star after "a*" is skipped.
            for (size_t t = pattern.size(); t-- > 0 && pattern[t] == '*';)
                run++;
            // Without the separator two stars have their own meaning; with
            // it, three differ from the textbook reading at the very end.
            if (run >= (stop_at_dir ? 2u : 1u))
                continue;
        }
        pattern += c;
    }
    return pattern;
}

std::string random_name(Lcg &rng) {
    // Three bytes and short names make matches frequent. Slashes may come first, last or doubled,
    // which gives empty segments.
    static const char bytes[] = "ab/";
    std::string name;
    unsigned length = rng.next(9);
    for (unsigned k = 0; k < length; k++)
        name += bytes[rng.next(3)];
    return name;
}

}  // namespace

TEST(MatchWildcard, AgreesWithReferenceMatcher) {
    Lcg rng{12345};
    for (int round = 0; round < 40000; round++) {
        bool stop_at_dir = round % 2 == 1;
        // The pattern is drawn before the name; swapping the two would change all cases for this
        // seed.
        std::string pattern = random_pattern(rng, stop_at_dir);
        std::string name = random_name(rng);
        bool expect = reference_match(pattern, name, stop_at_dir);
        ASSERT_EQ(matches(pattern.c_str(), name.c_str(), false, stop_at_dir), expect)
            << "pattern '" << pattern << "' name '" << name << "'"
            << (stop_at_dir ? " -W" : "");
    }
}

// Patterns with many stars against long names must finish: the abort result
// keeps the work polynomial (these would take exponential time without it).
TEST(MatchWildcard, HostilePatternsFinish) {
    std::string as(4000, 'a');
    std::string segments;  // a long first segment, then a short one
    segments = as + "/c";
    // None of these can match: the first name has no b, and the second ends in /c. Many stars over
    // 4000 equal bytes give a very large number of ways to split the name, all of them failing at
    // the end.
    struct {
        const char *pattern;
        const std::string *name;
        int separator;
    } cases[] = {
        {"*a*a*a*a*a*a*a*a*b", &as, 0},
        {"*a*a*a*a*a*a*a*a*a?b", &as, 0},
        {"*[a]*[a]*[a]*[a]*[a]*[a]*b?", &as, 0},
        {"*a*a*a*a*a*a*a*a*b", &as, '/'},
        {"*a*a*a*a*a*a*a*/b", &segments, '/'},
        {"**a*a*a*a*a*a*a*a*b", &segments, '/'},
        {"**a*a*a*a*a*a*/b", &segments, '/'},
        {"**a**a**a**a**a**a**b?", &as, '/'},
    };
    // Either failing result passes, since which one comes back is not the point here.
    for (const auto &c : cases)
        EXPECT_NE(match_wildcard(c.pattern, c.name->c_str(), 0, c.separator), MATCH_YES)
            << c.pattern;
    // Long runs of stars and long chains do not deepen the recursion beyond
    // what the name allows.
    std::string stars(100001, '*');
    EXPECT_EQ(match_wildcard(stars.c_str(), "abc", 0, 0), MATCH_YES);
    // With the separator the odd count is 50000 double stars and one single star, which can take
    // the last segment "b".
    EXPECT_EQ(match_wildcard(stars.c_str(), "a/b", 0, '/'), MATCH_YES);
    std::string even_stars(100000, '*');
    EXPECT_EQ(match_wildcard(even_stars.c_str(), "a/b", 0, '/'), MATCH_YES);
    // A double star with more stars behind it needs at least one byte, so the empty name fails, as
    // it does for a*** and "a" in the table.
    EXPECT_NE(match_wildcard(even_stars.c_str(), "", 0, '/'), MATCH_YES);
    // Each of the 60000 pieces needs its own a and the name has 4000.
    std::string chain;
    for (int k = 0; k < 60000; k++)
        chain += "*a";
    EXPECT_NE(match_wildcard(chain.c_str(), as.c_str(), 0, 0), MATCH_YES);
    EXPECT_NE(match_wildcard(chain.c_str(), as.c_str(), 0, '/'), MATCH_YES);
    // This pattern holds exactly as many letters as the name, so it matches only with every star
    // empty.
    std::string exact = "*";
    for (int k = 0; k < 4000; k++)
        exact += "a*";
    EXPECT_EQ(match_wildcard(exact.c_str(), as.c_str(), 0, 0), MATCH_YES);
    EXPECT_EQ(match_wildcard(exact.c_str(), as.c_str(), 0, '/'), MATCH_YES);

    // And a hostile-looking pattern that does match still finds it.
    std::string tail = as + "b";
    EXPECT_EQ(match_wildcard("*a*a*a*a*a*a*a*a*b", tail.c_str(), 0, 0), MATCH_YES);
    std::string deep;
    for (int k = 0; k < 500; k++)
        deep += "ab/";
    deep += "xb";
    // The double star must run over 499 segments to leave the last "ab" for *a*b, followed by /x
    // and the final b.
    EXPECT_EQ(match_wildcard("**/*a*b/x*", deep.c_str(), 0, '/'), MATCH_YES);
    // The name has no c, so every segment is tried in vain.
    EXPECT_NE(match_wildcard("**/*a*c/x*", deep.c_str(), 0, '/'), MATCH_YES);
    EXPECT_EQ(match_wildcard("**b/x*", deep.c_str(), 0, '/'), MATCH_YES);
    // The earlier segments have no x, and a failure inside one of them must not end the search of
    // the double star. The match is in the last segment, "xb".
    EXPECT_EQ(match_wildcard("**/*x*b", deep.c_str(), 0, '/'), MATCH_YES);
}

// --- cross-check against a plain reading of the matching rules ----------------
//
// letter_match follows the rules one by one, with no run shortening, no
// segment results and no skipping.  The matcher must give MATCH_YES exactly
// when it does, except that with the separator a double star may also find
// a match in a later segment where the plain reading gives up.

namespace {

// Takes byte values from 0 to 255, the range std::isupper accepts; a negative char would not be
// valid there.
unsigned fold(unsigned c, bool nocase) {
    return nocase && std::isupper(static_cast<int>(c)) ? static_cast<unsigned>(std::tolower(static_cast<int>(c))) : c;
}

// Walks both strings in one loop and recurses only at stars. Each star hands on any result other
// than MATCH_NO, so one MATCH_ABORT ends all the stars around it. Both strings must end in a zero
// byte.
int letter_match(const unsigned char *p, const unsigned char *s, bool nocase, unsigned sep) {
    for (;;) {
        unsigned c = *p++;
        if (c == 0)
            return *s == 0 ? MATCH_YES : MATCH_NO;
        if (c == '?') {
            if (*s == 0 || (sep != 0 && *s == sep))
                return MATCH_NO;
            s++;
            continue;
        }
        if (c == '*') {
            // Without a separator one star crosses everything and a second star is not taken with
            // it; it is met as a star of its own in the recursion. With a separator only a pair
            // crosses.
            bool crossing = sep == 0;
            if (sep != 0 && *p == '*') {
                p++;
                crossing = true;
            }
            if (!crossing) {
                // Tries the rest of the pattern at each byte of the current segment, but not at
                // the separator or at the end of the name.
                for (; *s != 0 && *s != sep; s++) {
                    int r = letter_match(p, s, nocase, sep);
                    if (r != MATCH_NO)
                        return r;
                }
                // A final single star has now taken the rest of the segment; a separator left over
                // means no match.
                if (*p == 0)
                    return *s == 0 ? MATCH_YES : MATCH_NO;
                // The star ends here and the main loop compares the separator itself. If the name
                // has ended instead, that comparison fails with MATCH_NO.
                if (*p == sep || (p[0] == '\\' && p[1] == sep))
                    continue;
                // Only a plain or escaped separator may follow the star at the end of a segment. A
                // set such as [/] is not tried there.
                return MATCH_ABORT;
            }
            if (*p == 0)
                return MATCH_YES;
            // If the rest holds no wildcard, it can only fit at the end of the name, so one
            // comparison replaces the search. tail counts name bytes, with an escaped pair as one.
            bool literal = true;
            size_t tail = 0;
            for (const unsigned char *q = p; *q != 0; q++, tail++) {
                if (*q == '\\') {
                    // A lone backslash at the end is left out of tail; the comparison below then
                    // reaches it and returns MATCH_NO.
                    if (q[1] == 0)
                        break;
                    q++;
                } else if (*q == '?' || *q == '*' || *q == '[') {
                    literal = false;
                }
            }
            if (literal) {
                size_t n = std::strlen(reinterpret_cast<const char *>(s));
                if (n < tail)
                    return MATCH_NO;
                // For *.txt and "dir/notes.txt", n is 13 and tail is 4, so the comparison starts
                // at offset 9.
                const unsigned char *t = s + n - tail;
                for (const unsigned char *q = p; *q != 0; q++, t++) {
                    if (*q == '\\') {
                        q++;
                        if (*q == 0)
                            return MATCH_NO;
                    }
                    if (fold(*q, nocase) != fold(*t, nocase))
                        return MATCH_NO;
                }
                return MATCH_YES;
            }
            // This holds even if the rest could match nothing: it is why a** rejects "a" when
            // there is no separator.
            if (*s == 0)
                return MATCH_ABORT;
            for (; *s != 0; s++) {
                int r = letter_match(p, s, nocase, sep);
                if (r != MATCH_NO)
                    return r;
            }
            return MATCH_ABORT;
        }
        if (c == '[') {
            if (*s == 0)
                return MATCH_NO;
            bool negative = *p == '!' || *p == '^';
            if (negative)
                p++;
            // Looks for the end of the set first. An escaped ] does not close it, and without a
            // closing bracket the pattern cannot match, so [abc fails even against "[abc".
            const unsigned char *close = p;
            while (*close != 0 && *close != ']') {
                if (*close == '\\' && close[1] != 0)
                    close++;
                close++;
            }
            if (*close != ']')
                return MATCH_NO;
            unsigned want = fold(*s, nocase);
            bool hit = false;
            bool range = false;
            unsigned low = 0, last = 0;
            bool have_member = false;
            // A byte followed by - is held back as a low bound and not tested alone. In [a-c-e], c
            // is followed by - too, which drops the range from a and starts one from c: d is a
            // member and b is not. In [a-] the bound finds no partner, so a is not a member
            // either.
            for (const unsigned char *q = p; q < close && !hit; q++) {
                unsigned b = *q;
                if (b == '\\') {
                    // An escaped byte is a plain member, even a -, but may still open a range, as
                    // in [\!-#].
                    b = *++q;
                } else if (b == '-' && q != p && have_member) {
                    range = true;
                    low = last;
                    have_member = false;
                    continue;
                }
                last = b;
                have_member = true;
                if (q + 1 < close && q[1] == '-') {
                    range = false;
                    continue;
                }
                if (range) {
                    // Both bounds are folded before counting, so [A-C] without case runs from a to
                    // c. With the bounds reversed, as in [c-a], the loop does not run and nothing
                    // is a member.
                    for (unsigned x = fold(low, nocase); x <= fold(b, nocase) && !hit; x++)
                        hit = fold(x, nocase) == want;
                    range = false;
                } else {
                    hit = fold(b, nocase) == want;
                }
            }
            // Rejects a hit in a negated set and a miss in a plain one.
            if (hit == negative)
                return MATCH_NO;
            s++;
            p = close + 1;
            continue;
        }
        if (c == '\\') {
            c = *p++;
            if (c == 0)
                return MATCH_NO;
        }
        // Also covers the end of the name: c is not zero here, so it differs from the closing zero
        // byte and s does not move past it.
        if (fold(c, nocase) != fold(*s, nocase))
            return MATCH_NO;
        s++;
    }
}

}  // namespace

TEST(MatchWildcard, AgreesWithPlainReadingOfTheRules) {
    // The star is listed twice to come up more often. Joined pieces can form runs of three or more
    // stars, and a lone [ can stay open or take later pieces into a set, cases that random_pattern
    // leaves out.
    static const char *const pieces[] = {"a", "b", "B", "/", "?", "*", "*", "**", "[a/]",
                                         "[!b]", "[a-b]", "[-b]", "\\*", "\\/", "-", "["};
    static const char name_bytes[] = "ab/-*A";
    Lcg rng{2024};
    int extra_matches = 0;
    for (int round = 0; round < 60000; round++) {
        std::string pattern;
        unsigned count = rng.next(7);
        for (unsigned k = 0; k < count; k++)
            pattern += pieces[rng.next(16)];
        std::string name;
        unsigned length = rng.next(8);
        for (unsigned k = 0; k < length; k++)
            name += name_bytes[rng.next(6)];
        bool nocase = rng.next(4) == 0;
        unsigned sep = round % 2 == 1 ? '/' : 0;
        bool plain = letter_match(reinterpret_cast<const unsigned char *>(pattern.c_str()),
                                  reinterpret_cast<const unsigned char *>(name.c_str()), nocase,
                                  sep) == MATCH_YES;
        bool ours = match_wildcard(pattern.c_str(), name.c_str(), nocase, static_cast<int>(sep)) ==
                    MATCH_YES;
        bool may_differ = sep != 0 && pattern.find("**") != std::string::npos;
        if (may_differ) {
            // Only one direction is an error here: the matcher may find more than letter_match,
            // but not less.
            ASSERT_TRUE(ours || !plain) << "lost a match: '" << pattern << "' '" << name << "'";
            extra_matches += ours && !plain;
        } else {
            ASSERT_EQ(ours, plain) << "pattern '" << pattern << "' name '" << name << "'"
                                   << (nocase ? " -C" : "") << (sep ? " -W" : "");
        }
    }
    // The double star does find matches the plain reading misses.
    EXPECT_GT(extra_matches, 0);
}
