/*
 * Turns a soak loop's full count into the runs this process makes, reading the environment on the
 * first call that needs it and keeping that answer for later calls.
 */
#include "soak.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kx_test {

bool SoakAtFullCount() {
    static const bool full = [] {
        const char* asked = std::getenv("KX_TEST_SOAK");
        if (asked == nullptr || asked[0] == '\0') return false;
        if (std::strcmp(asked, "full") == 0) return true;
        std::fprintf(stderr, "kx_test: KX_TEST_SOAK is \"full\" or unset, not \"%s\": the loops keep their build's counts\n",
                     asked);
        return false;
    }();
    return full;
}

int SoakRuns(int full) {
    if (!kSanitizedBuild || SoakAtFullCount() || full <= 20) return full;
    // 250 gives 25; 150 would give 15 and is raised to 20.
    return std::max(20, full / 10);
}

}  // namespace kx_test
