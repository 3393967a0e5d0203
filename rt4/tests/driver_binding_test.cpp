// Runs against both driver variants: KXRT4_TEST_FULL_DRIVER says which. The
// full-variant program also links the DSP driver; the other one does not.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <kx_nmu.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/driver_binding.hpp"
#include "test_support.hpp"

namespace {

using kxrt4::driver_binding::bound_entries;

class Rt4DriverBinding : public testing::Test {
protected:
    void SetUp() override { kx_nmu_test_reset(); }
};

TEST_F(Rt4DriverBinding, EntriesMatchTheDriver) {
    const auto b = bound_entries();
    EXPECT_TRUE(b.nmu_library_opened);
    const bool full = KXRT4_TEST_FULL_DRIVER;
    ASSERT_EQ(kx_nmu_test_has_optional_entry_points(), full ? 1 : 0);
    for (bool entry : {b.mem_device_iova, b.mem_host_iova, b.task_pt_config,
                       b.task_set_pre_process_cb, b.get_map_iova_info, b.core_phy_idx,
                       b.core_alloc_bufcnt, b.core_free_bufcnt, b.core_bufcnt_update,
                       b.core_bufcnt_get, b.core_bufcnt_index})
        EXPECT_EQ(entry, full);
    EXPECT_EQ(b.dsp_library_opened, full);
    EXPECT_EQ(b.vdsp_mmu_map, full);
    EXPECT_EQ(b.vdsp_mmu_unmap, full);
    // The names the platform core looks up exist in the full driver only.
    for (const char* name : {"kx_nmu_task_bind_core", "kx_nmu_core_lock", "kx_nmu_core_unlock",
                             "kx_nmu_map_iova_info"})
        EXPECT_EQ(::dlsym(RTLD_DEFAULT, name) != nullptr, full) << name;
}

TEST_F(Rt4DriverBinding, PhysicalCoreIndex) {
    kx_nmu_test_set_core_num(2);
    if (KXRT4_TEST_FULL_DRIVER) {
        EXPECT_EQ(kxrt4_kx_nmu_core_phy_idx(0), 1);  // the stand-in numbers in reverse
    } else {
        EXPECT_EQ(kxrt4_kx_nmu_core_phy_idx(0), 0);
        EXPECT_EQ(kxrt4_kx_nmu_core_phy_idx(1), 1);
    }
    EXPECT_EQ(kxrt4_kx_nmu_core_phy_idx(2), -1);
}

TEST_F(Rt4DriverBinding, TaskConfiguration) {
    kx_nmu_task_t task = nullptr;
    ASSERT_EQ(kx_nmu_task_alloc(&task, 0), 0);
    int config = 0;
    ASSERT_EQ(kxrt4_kx_nmu_task_pt_config(task, &config, 7), 0);
    kx_nmu_test_task_config_t seen{};
    ASSERT_EQ(kx_nmu_test_task_last_config(task, &seen), 0);
    EXPECT_EQ(seen.config, &config);
    EXPECT_EQ(seen.mode, KXRT4_TEST_FULL_DRIVER ? 7 : 1);
    EXPECT_EQ(seen.via_pt_config, KXRT4_TEST_FULL_DRIVER ? 1 : 0);
    kx_nmu_task_free(task);
}

struct CallbackSeen {
    int calls = 0;
    uint32_t core = 99;
};
int pre_process(kx_nmu_task_t, uint32_t core, void* user) {
    auto* seen = static_cast<CallbackSeen*>(user);
    ++seen->calls;
    seen->core = core;
    return 17;
}

TEST_F(Rt4DriverBinding, PreProcessCallback) {
    kx_nmu_task_t task = nullptr;
    ASSERT_EQ(kx_nmu_task_alloc(&task, 0), 0);
    CallbackSeen seen;
    kx_nmu_test_set_core_num(1);
    EXPECT_EQ(kxrt4_kx_nmu_task_set_pre_process_cb(task, &pre_process, &seen), 17);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.core, 0u);
    kx_nmu_test_set_core_num(2);
    seen = {};
    if (KXRT4_TEST_FULL_DRIVER) {
        EXPECT_EQ(kxrt4_kx_nmu_task_set_pre_process_cb(task, &pre_process, &seen), 17);
        EXPECT_EQ(seen.core, 1u);
    } else {
        EXPECT_EQ(kxrt4_kx_nmu_task_set_pre_process_cb(task, &pre_process, &seen), -11);
        EXPECT_EQ(seen.calls, 0);
    }
    kx_nmu_task_free(task);
}

TEST_F(Rt4DriverBinding, PerCoreTable) {
    void* block = kx_nmu_mem_alloc_with_label(8192, 0, "t");
    ASSERT_NE(block, nullptr);
    void* inside = static_cast<char*>(block) + 100;
    const uint32_t cores[] = {1, 0};
    Kxrt4NmuMapInfo items[4] = {};
    uint32_t count = 4;
    ASSERT_EQ(kxrt4_kx_nmu_get_map_iova_info(inside, cores, 2, items, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(items[0].core_index, 1u);
    EXPECT_EQ(items[1].core_index, 0u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(items[i].device_iova, 0u);
        EXPECT_LT(items[i].device_iova, 1ull << 36);
    }
    EXPECT_NE(items[0].device_iova, items[1].device_iova);
    EXPECT_EQ(items[2].core_index, 0u);  // untouched
    if (KXRT4_TEST_FULL_DRIVER) {
        EXPECT_NE(items[0].host_iova, 0u);
        EXPECT_EQ(items[0].host_addr, reinterpret_cast<uint64_t>(inside));
    } else {
        // Without a host-address function both host fields stay 0.
        EXPECT_EQ(items[0].host_iova, 0u);
        EXPECT_EQ(items[0].host_addr, 0u);
    }
    // The device address of a byte inside follows the block's.
    EXPECT_EQ(kxrt4_kx_nmu_mem_device_iova(inside, 1),
              kxrt4_kx_nmu_mem_device_iova(block, 1) + 100);
    kx_nmu_mem_free(block);
}

TEST_F(Rt4DriverBinding, PerCoreTableArguments) {
    const uint32_t cores[] = {0};
    Kxrt4NmuMapInfo items[1] = {};
    uint32_t count = 1, zero = 0;
    int x = 0;
    if (!KXRT4_TEST_FULL_DRIVER) {
        EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(&x, nullptr, 1, items, &count), -2);
        EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(&x, cores, 0, items, &count), -2);
        EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(&x, cores, 1, nullptr, &count), -2);
        EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(&x, cores, 1, items, nullptr), -2);
        EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(&x, cores, 1, items, &zero), -2);
        // Memory the driver does not know has no device address.
        EXPECT_EQ(kxrt4_kx_nmu_get_map_iova_info(&x, cores, 1, items, &count), 0);
        EXPECT_EQ(items[0].device_iova, 0u);
    }
    EXPECT_EQ(kxrt4_kx_nmu_mem_device_iova(nullptr, 0), 0u);
    EXPECT_EQ(kxrt4_kx_nmu_mem_device_iova(&x, 3), 0u);
    EXPECT_FALSE(kxrt4::driver_binding::private_binding_failed());
}

TEST_F(Rt4DriverBinding, BufferCounterEntries) {
    kx_nmu_bufcnt_t counter = nullptr;
    const int result = kxrt4_kx_nmu_core_alloc_bufcnt(0, &counter);
    if (!KXRT4_TEST_FULL_DRIVER) {
        EXPECT_EQ(result, -11);
        uint16_t value = 0;
        uint32_t core = 0, index = 0;
        EXPECT_EQ(kxrt4_kx_nmu_core_bufcnt_get(counter, &value), -11);
        EXPECT_EQ(kxrt4_kx_nmu_core_bufcnt_update(counter, 1), -11);
        EXPECT_EQ(kxrt4_kx_nmu_core_bufcnt_index(counter, &core, &index), -11);
        EXPECT_EQ(kxrt4_kx_nmu_core_free_bufcnt(counter), -11);
        return;
    }
    ASSERT_EQ(result, 0);
    // A negative 16-bit change keeps its sign on the way to the driver.
    EXPECT_EQ(kxrt4_kx_nmu_core_bufcnt_update(counter, -3), 0);
    EXPECT_EQ(kx_nmu_test_last_bufcnt_change(), -3);
    EXPECT_EQ(kxrt4_kx_nmu_core_free_bufcnt(counter), 0);
}

TEST_F(Rt4DriverBinding, DspMapping) {
    uint64_t dsp = 0;
    if (!KXRT4_TEST_FULL_DRIVER) {
        EXPECT_EQ(kxrt4_kx_vdsp_mmu_map(0, 0x1000, 64, &dsp), -50);
        EXPECT_EQ(dsp, 0u);
        EXPECT_EQ(kxrt4_kx_vdsp_mmu_unmap(0, 0x1000), -50);
        return;
    }
    ASSERT_EQ(kxrt4_kx_vdsp_mmu_map(1, 0x5000, 64, &dsp), 0);
    EXPECT_NE(dsp, 0u);
    EXPECT_LT(dsp, 1ull << 32);
    EXPECT_EQ(kxrt4_kx_vdsp_mmu_unmap(1, 0x5000), 0);
    EXPECT_NE(kxrt4_kx_vdsp_mmu_unmap(1, 0x5000), 0);
}

// ---- symbol-table reading ----

std::vector<uint8_t> read_whole(const char* path) {
    std::vector<uint8_t> data;
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return data;
    struct stat st {};
    ::fstat(fd, &st);
    data.resize(st.st_size);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    return data;
}

TEST(Rt4ElfSymtab, FindsSymbolsAndRejectsBadFiles) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&kx_nmu_map), &info), 0);
    auto file = read_whole(info.dli_fname);
    ASSERT_FALSE(file.empty());
    auto anchor = kxrt4::driver_binding::elf_symtab_value(file.data(), file.size(), "kx_nmu_map");
    auto hidden = kxrt4::driver_binding::elf_symtab_value(file.data(), file.size(), "nmu_map_ctx_get");
    ASSERT_TRUE(anchor);
    ASSERT_TRUE(hidden);
    EXPECT_NE(*anchor, *hidden);
    EXPECT_FALSE(kxrt4::driver_binding::elf_symtab_value(file.data(), file.size(), "no_such_symbol"));
    EXPECT_FALSE(kxrt4::driver_binding::elf_symtab_value(file.data(), 63, "kx_nmu_map"));
    // Truncated files never read past their end.
    for (uint64_t size : {uint64_t{64}, uint64_t{4096}, file.size() / 2, file.size() - 1})
        kxrt4::driver_binding::elf_symtab_value(file.data(), size, "kx_nmu_map");
    std::vector<uint8_t> not_elf(file);
    not_elf[1] = 'X';
    EXPECT_FALSE(kxrt4::driver_binding::elf_symtab_value(not_elf.data(), not_elf.size(), "kx_nmu_map"));
    // No section headers.
    std::vector<uint8_t> headerless(file.begin(), file.begin() + 64);
    headerless[60] = headerless[61] = 0;
    EXPECT_FALSE(kxrt4::driver_binding::elf_symtab_value(headerless.data(), 64, "kx_nmu_map"));
}

}  // namespace
