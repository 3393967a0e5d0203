// The object model's interface as a host sees it through the shared library.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kxrt4/kxrt4_model.h"

namespace {

TEST(ModelExport, TablesWorkThroughTheSharedLibrary) {
    Kxrt4ObjectHandle type{};
    ASSERT_EQ(KXRT4_TYPE_IAPI.type_for_tag(KXRT4_TYPE_TAG_F16, &type), KXRT4_STATUS_OK);
    int32_t tag = 0;
    EXPECT_EQ(kxrt4TypeGetTag(type, &tag), KXRT4_STATUS_OK);
    EXPECT_EQ(tag, KXRT4_TYPE_TAG_F16);

    Kxrt4ObjectHandle device{};
    ASSERT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(KXRT4_DEVICE_CATEGORY_NMU, 2, &device), KXRT4_STATUS_OK);
    // Starting at -1 means a getter that returned OK without writing could not pass for core 2.
    int32_t core = -1;
    EXPECT_EQ(kxrt4LogicalDeviceGetCoreIndex(device, &core), KXRT4_STATUS_OK);
    EXPECT_EQ(core, 2);
    EXPECT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(&device), KXRT4_STATUS_OK);

    Kxrt4ObjectHandle description{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("notes", &description), KXRT4_STATUS_OK);
    Kxrt4Array data{};
    EXPECT_EQ(kxrt4DescriptionGetData(description, &data), KXRT4_STATUS_OK);
    // The length counts the five characters of "notes" and leaves out the terminating zero.
    EXPECT_EQ(data.len, 5u);
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&description), KXRT4_STATUS_OK);
}

// The process-wide scalar types are made once, whichever thread asks first.
TEST(ModelExport, ScalarTypesAreMadeOnceAcrossThreads) {
    constexpr int kThreads = 8;
    // The vector has its full size before any thread starts, and each thread writes only its own
    // slot, so no lock is needed.
    std::vector<uint64_t> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &seen] {
            Kxrt4ObjectHandle h{};
            // A failed call leaves the slot at 0, which the non-zero check below reports.
            if (KXRT4_TYPE_IAPI.type_for_tag(KXRT4_TYPE_TAG_UI64, &h) == KXRT4_STATUS_OK) seen[i] = h.object;
        });
    // All threads must be joined before seen is read, otherwise the checks would race with the
    // writes.
    for (auto& t : threads) t.join();
    for (uint64_t object : seen) {
        EXPECT_NE(object, 0u);
        EXPECT_EQ(object, seen[0]);
    }
}

}  // namespace
