// Before any instance fixes the process's march the entries cannot build a
// program: the internal stop is caught at the entry.
#include <gtest/gtest.h>

#include <vector>

#include "entries.h"
#include "jit_march.h"
#include "kxrt4/kxrt4_status.h"

namespace kxrt4_jit {
namespace {

TEST(JitEntriesWithoutMarch, InternalStopIsCaught) {
    EXPECT_FALSE(JitMarch::Current().has_value());
    std::vector<uint64_t> words(300, 0);
    JitVector v{words.data(), words.size(), 0};
    const JitImage image{480, 640, 3, 640};
    const JitRoi roi{0, 0, 639, 479};
    const JitOutput output{240, 320, 3, 320};
    EXPECT_EQ(kxrt4_jit_roi_resize(&v, &image, &roi, &output, 0, 0, 1, {0, 0}), KXRT4_STATUS_PANIC);
    EXPECT_EQ(kxrt4_jit_batch_roi_resize(&v, &image, &roi, &output, 0, 0, 1, {0, 0}, 1), KXRT4_STATUS_PANIC);
    EXPECT_EQ(v.size, 0u);
    // Padding needs no march.
    EXPECT_EQ(kxrt4_jit_pad_two(&v), KXRT4_STATUS_OK);
}

}  // namespace
}  // namespace kxrt4_jit
