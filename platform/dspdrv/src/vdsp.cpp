// Stand-in of the DSP driver: per-core address-space mappings.
#include "kx_vdsp.h"

#include <iterator>
#include <map>
#include <mutex>

namespace {

constexpr uint64_t kDspWindowBase = 0x40000000;
constexpr uint64_t kDspWindowAlign = 0x1000;
constexpr uint64_t kDspWindowSpaceEnd = 0x100000000ull;

struct Mapping {
    uint64_t size;
    uint64_t dsp_addr;
    uint64_t window;  // start of the window that holds it
    uint64_t span;    // window length with the guard page after it
};

// The free windows of one core's address space, lowest first. A window is
// taken first-fit from the lowest address, so the same calls after a reset
// get the same addresses, and an unmapped window goes back and joins its
// free neighbours, as a driver that maps and unmaps reuses its space.
class WindowSpace {
public:
    WindowSpace() { Reset(); }

    void Reset() {
        free_.clear();
        // The guard page after the last window lies past the space and is
        // never handed out.
        free_[kDspWindowBase] = kDspWindowSpaceEnd + kDspWindowAlign;
    }

    // Start of a free window of `span` bytes; false when none is that long.
    bool Take(uint64_t span, uint64_t* start) {
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            const uint64_t begin = it->first;
            const uint64_t end = it->second;
            if (end - begin < span) continue;
            free_.erase(it);
            if (end - begin > span) free_[begin + span] = end;
            *start = begin;
            return true;
        }
        return false;
    }

    void Give(uint64_t start, uint64_t span) {
        uint64_t begin = start;
        uint64_t end = start + span;
        auto next = free_.lower_bound(begin);
        if (next != free_.end() && next->first == end) {
            end = next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto previous = std::prev(next);
            if (previous->second == begin) {
                begin = previous->first;
                free_.erase(previous);
            }
        }
        free_[begin] = end;
    }

private:
    std::map<uint64_t, uint64_t> free_;  // start -> end
};

struct Driver {
    std::mutex mutex;
    std::map<uint64_t, Mapping> mappings[KX_VDSP_CORE_NUM];  // by host address
    WindowSpace windows[KX_VDSP_CORE_NUM];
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
    // The window holds every byte from the host address's place in its page,
    // so the last window's bytes end inside the space too.
    const uint64_t offset = host_addr % kDspWindowAlign;
    const uint64_t rounded =
        (offset + size + kDspWindowAlign - 1) / kDspWindowAlign * kDspWindowAlign;
    const uint64_t span = rounded + kDspWindowAlign;
    uint64_t window = 0;
    if (!d.windows[core].Take(span, &window)) return KX_VDSP_ERR_NO_MEMORY;
    // Mapping a host address again moves it to the new window; the old one
    // can no longer be unmapped by anyone, so it is free again.
    auto [it, inserted] = d.mappings[core].try_emplace(host_addr);
    if (!inserted) d.windows[core].Give(it->second.window, it->second.span);
    const uint64_t addr = window + offset;
    it->second = {size, addr, window, span};
    *dsp_addr = addr;
    if (d.later_fail_after > 0) --d.later_fail_after;
    return KX_VDSP_OK;
}

int kx_vdsp_mmu_unmap(uint32_t core, uint64_t host_addr) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    ++d.unmap_calls;
    if (core >= KX_VDSP_CORE_NUM) return KX_VDSP_ERR_INVAL;
    auto it = d.mappings[core].find(host_addr);
    if (it == d.mappings[core].end()) return KX_VDSP_ERR_NOT_MAPPED;
    d.windows[core].Give(it->second.window, it->second.span);
    d.mappings[core].erase(it);
    return KX_VDSP_OK;
}

void kx_vdsp_test_reset(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    for (uint32_t core = 0; core < KX_VDSP_CORE_NUM; ++core) {
        d.mappings[core].clear();
        d.windows[core].Reset();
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
