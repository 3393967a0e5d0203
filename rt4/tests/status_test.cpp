#include <gtest/gtest.h>

#include <string>

#include "kxrt4/kxrt4_status.h"

namespace {

struct StatusCase {
    int32_t status;
    const char* name;
};

TEST(Rt4Status, NamesOfEveryStatus) {
    const StatusCase cases[] = {
        {0, "KXRT4_STATUS_OK"},
        {-1, "KXRT4_STATUS_DYNAMIC_VALUE"},
        {-2, "KXRT4_STATUS_NULL_OBJECT"},
        {-3, "KXRT4_STATUS_INVALID_ARGUMENT"},
        {-4, "KXRT4_STATUS_FAILED_PRECONDITION"},
        {-5, "KXRT4_STATUS_NOT_FOUND"},
        {-6, "KXRT4_STATUS_ALREADY_EXISTS"},
        {-7, "KXRT4_STATUS_UNDEFINED_BEHAVIOR"},
        {-8, "KXRT4_STATUS_RESOURCE_EXHAUSTED"},
        {-9, "KXRT4_STATUS_IO_ERROR"},
        {-10, "KXRT4_STATUS_OS_ERROR"},
        {-11, "KXRT4_STATUS_BAD_DATA"},
        {-12, "KXRT4_STATUS_INTERNAL_ERROR"},
        {-13, "KXRT4_STATUS_PANIC"},
        {-14, "KXRT4_STATUS_NOT_SUPPORTED"},
        {-15, "KXRT4_STATUS_NOT_IMPLEMENTED"},
        {-16, "KXRT4_STATUS_UNKNOWN"},
        {1, "KXRT4_STATUS_NOT_RECOGNIZED"},
        {-17, "KXRT4_STATUS_NOT_RECOGNIZED"},
        {INT32_MIN, "KXRT4_STATUS_NOT_RECOGNIZED"},
        {INT32_MAX, "KXRT4_STATUS_NOT_RECOGNIZED"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(kxrt4StatusGetCString(c.status), c.name) << c.status;
    }
}

TEST(Rt4Status, ReservedErrorEntryPointsAreNotImplemented) {
    EXPECT_EQ(kxrt4ErrorGetStatus(), KXRT4_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(kxrt4ErrorGetCString(), KXRT4_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(kxrt4ErrorTakeLast(), KXRT4_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(kxrt4ErrorDestroy(), KXRT4_STATUS_NOT_IMPLEMENTED);
}

}  // namespace
