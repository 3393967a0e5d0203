// Stand-in of the DSP driver: per-core address-space mappings.
#include "kx_vdsp.h"

#include <map>
#include <mutex>

namespace {

constexpr uint64_t kDspWindowBase = 0x40000000;
constexpr uint64_t kDspWindowAlign = 0x1000;
constexpr uint64_t kDspWindowSpaceEnd = 0x100000000ull;

struct Mapping {
    uint64_t size;
    uint64_t dsp_addr;
};

struct Driver {
    std::mutex mutex;
    std::map<uint64_t, Mapping> mappings[KX_VDSP_CORE_NUM];  // by host address
    uint64_t next_dsp_addr[KX_VDSP_CORE_NUM] = {kDspWindowBase, kDspWindowBase};
    int fail_code = 0;
    uint32_t fail_times = 0;
    int later_fail_code = 0;
    int64_t later_fail_after = -1;  // successes left before the later fault; -1: none
    uint32_t map_calls = 0;
    uint32_t unmap_calls = 0;
};

Driver& driver() {
    static Driver* instance = new Driver();  // outlives every static user
    return *instance;
}

}  // namespace

extern "C" {

int kx_vdsp_mmu_map(uint32_t core, uint64_t host_addr, uint64_t size, uint64_t* dsp_addr) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    ++d.map_calls;
    if (d.fail_times > 0) {
        --d.fail_times;
        return d.fail_code;
    }
    if (d.later_fail_after == 0) {
        d.later_fail_after = -1;
        return d.later_fail_code;
    }
    if (core >= KX_VDSP_CORE_NUM || host_addr == 0 || size == 0 || !dsp_addr)
        return KX_VDSP_ERR_INVAL;
    // A window lies in the core's 32-bit address space: a size that cannot
    // be rounded up to a window, or that does not fit there, is refused.
    if (size > kDspWindowSpaceEnd) return KX_VDSP_ERR_NO_MEMORY;
    const uint64_t rounded = (size + kDspWindowAlign - 1) / kDspWindowAlign * kDspWindowAlign;
    if (d.next_dsp_addr[core] > kDspWindowSpaceEnd || rounded > kDspWindowSpaceEnd - d.next_dsp_addr[core]) {
        return KX_VDSP_ERR_NO_MEMORY;
    }
    const uint64_t addr = d.next_dsp_addr[core] + (host_addr % kDspWindowAlign);
    d.next_dsp_addr[core] += rounded + kDspWindowAlign;
    d.mappings[core][host_addr] = {size, addr};
    *dsp_addr = addr;
    if (d.later_fail_after > 0) --d.later_fail_after;
    return KX_VDSP_OK;
}

int kx_vdsp_mmu_unmap(uint32_t core, uint64_t host_addr) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    ++d.unmap_calls;
    if (core >= KX_VDSP_CORE_NUM) return KX_VDSP_ERR_INVAL;
    return d.mappings[core].erase(host_addr) ? KX_VDSP_OK : KX_VDSP_ERR_NOT_MAPPED;
}

void kx_vdsp_test_reset(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    for (uint32_t core = 0; core < KX_VDSP_CORE_NUM; ++core) {
        d.mappings[core].clear();
        d.next_dsp_addr[core] = kDspWindowBase;
    }
    d.fail_code = 0;
    d.fail_times = 0;
    d.later_fail_code = 0;
    d.later_fail_after = -1;
    d.map_calls = 0;
    d.unmap_calls = 0;
}

void kx_vdsp_test_fail_map_after(uint32_t successes, int code) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.later_fail_after = successes;
    d.later_fail_code = code;
}

uint32_t kx_vdsp_test_map_calls(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.map_calls;
}

uint32_t kx_vdsp_test_unmap_calls(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.unmap_calls;
}

void kx_vdsp_test_fail_map(int code, uint32_t times) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.fail_code = code;
    d.fail_times = times;
}

uint32_t kx_vdsp_test_mapping_count(uint32_t core) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return core < KX_VDSP_CORE_NUM ? static_cast<uint32_t>(d.mappings[core].size()) : 0;
}

uint64_t kx_vdsp_test_mapping_size(uint32_t core, uint64_t host_addr) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (core >= KX_VDSP_CORE_NUM) return 0;
    auto it = d.mappings[core].find(host_addr);
    return it != d.mappings[core].end() ? it->second.size : 0;
}

}  // extern "C"
