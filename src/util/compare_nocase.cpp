// compare_nocase.cpp: comparison of texts without regard to case, for
// option words and file-name extensions.

#include <cctype>

#include "util/util.h"

// compare_nocase_n: compares at most n characters of a and b, upper-case
// letters lowered first.  Returns 0 when they agree (also when both texts
// end at the same place before n), else -1 or 1 by the first differing
// lowered characters taken as unsigned bytes.
int compare_nocase_n(const char *a, const char *b, int n) {
    for (int i = 0; i < n; i++) {
        int ca = static_cast<unsigned char>(a[i]);
        int cb = static_cast<unsigned char>(b[i]);
        if (isupper(ca))
            ca = static_cast<unsigned char>(tolower(ca));
        if (isupper(cb))
            cb = static_cast<unsigned char>(tolower(cb));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}
