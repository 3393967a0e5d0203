// Runs with the stripped copy of the driver first on the library path.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <kx_nmu.h>

#include <string>

#include "foundation/driver_binding.hpp"

namespace {

TEST(Rt4StrippedDriver, PrivateBindingFailsOnceAndForGood) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&kx_nmu_map), &info), 0);
    ASSERT_NE(std::string(info.dli_fname).find("stripped"), std::string::npos)
        << "loaded " << info.dli_fname;
    void* block = kx_nmu_mem_alloc_with_label(4096, 0, "t");
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(kxrt4::driver_binding::private_binding_failed());
    EXPECT_EQ(kxrt4_kx_nmu_mem_device_iova(block, 0), 0u);
    EXPECT_TRUE(kxrt4::driver_binding::private_binding_failed());
    EXPECT_EQ(kxrt4_kx_nmu_mem_device_iova(block, 1), 0u);
    EXPECT_TRUE(kxrt4::driver_binding::private_binding_failed());
    const uint32_t cores[] = {0, 1};
    Kxrt4NmuMapInfo items[2] = {};
    uint32_t count = 2;
    EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(block, cores, 2, items, &count), 0);
    EXPECT_EQ(items[1].core_index, 1u);
    EXPECT_EQ(items[1].device_iova, 0u);
    kx_nmu_mem_free(block);
}

}  // namespace
