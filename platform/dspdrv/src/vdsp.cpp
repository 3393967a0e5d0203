// Stand-in of the DSP driver: per-core address-space mappings.
#include "kx_vdsp.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kDspWindowBase = 0x40000000;
constexpr uint64_t kDspWindowAlign = 0x1000;
constexpr uint64_t kDspWindowSpaceEnd = 0x100000000ull;

struct Window {
    uint64_t size;      // bytes of the map that made it
    uint64_t dsp_addr;
    uint64_t start;     // start of the window
    uint64_t span;      // window length with the guard page after it
};

// The maps of one host address. An unmap names only the host address, so
// it cannot tell which of several maps ends: every map of the address shares
// a window of at least its size (made larger, only when none fits, so they
// are kept smallest first), and the windows stay until the last unmap. Each
// DSP address a user was given stays valid until then, and a rolling map and
// unmap of one buffer never takes more space. Since no window can be freed
// while one map is left, an address holds at most KX_VDSP_HOST_WINDOWS_MAX of
// them: a map that would need one more is refused, and the windows held stay
// as they are.
struct HostMaps {
    std::vector<Window> windows;
    uint64_t maps = 0;
};

// The free windows of one core's address space, kept by address (to join
// an unmapped window with its free neighbours) and by length (to find one
// that fits), so that a map or an unmap costs O(log n) beside any number of
// holes. A map takes the shortest free window that fits, the lowest of
// those of one length, so the same calls after a reset get the same
// addresses.
class WindowSpace {
public:
    WindowSpace() { Reset(); }

    void Reset() {
        by_address_.clear();
        by_length_.clear();
        // The guard page after the last window lies past the space and is
        // never handed out.
        Insert(kDspWindowBase, kDspWindowSpaceEnd + kDspWindowAlign);
    }

    // Start of a free window of `span` bytes; false when none is that long.
    // A split or a join moves the nodes it keeps instead of making new ones.
    bool Take(uint64_t span, uint64_t* start) {
        auto fit = by_length_.lower_bound({span, 0});
        if (fit == by_length_.end()) return false;
        auto length_node = by_length_.extract(fit);
        const auto [length, begin] = length_node.value();
        auto at = by_address_.find(begin);
        *start = begin;
        if (length == span) {
            by_address_.erase(at);
            return true;
        }
        auto after = std::next(at);
        auto address_node = by_address_.extract(at);
        address_node.key() = begin + span;
        by_address_.insert(after, std::move(address_node));
        length_node.value() = {length - span, begin + span};
        by_length_.insert(std::move(length_node));
        return true;
    }

    void Give(uint64_t start, uint64_t span) {
        uint64_t begin = start;
        uint64_t end = start + span;
        auto next = by_address_.lower_bound(begin);
        const bool joins_next = next != by_address_.end() && next->first == end;
        if (next != by_address_.begin() && std::prev(next)->second == begin) {
            auto previous = std::prev(next);
            begin = previous->first;
            auto length_node = by_length_.extract({previous->second - begin, begin});
            if (joins_next) {
                end = next->second;
                by_length_.erase({next->second - next->first, next->first});
                by_address_.erase(next);
            }
            previous->second = end;
            length_node.value() = {end - begin, begin};
            by_length_.insert(std::move(length_node));
            return;
        }
        if (joins_next) {
            end = next->second;
            auto length_node = by_length_.extract({end - next->first, next->first});
            auto after = std::next(next);
            auto address_node = by_address_.extract(next);
            address_node.key() = begin;
            by_address_.insert(after, std::move(address_node));
            length_node.value() = {end - begin, begin};
            by_length_.insert(std::move(length_node));
            return;
        }
        Insert(begin, end);
    }

private:
    void Insert(uint64_t begin, uint64_t end) {
        by_address_.emplace(begin, end);
        by_length_.emplace(end - begin, begin);
    }

    std::map<uint64_t, uint64_t> by_address_;            // start -> end
    std::set<std::pair<uint64_t, uint64_t>> by_length_;  // (length, start)
};

struct Driver {
    std::mutex mutex;
    std::map<uint64_t, HostMaps> mappings[KX_VDSP_CORE_NUM];  // by host address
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
    // The host range ends at 2^64 at most: one that wraps names no memory.
    if (size - 1 > UINT64_MAX - host_addr) return KX_VDSP_ERR_INVAL;
    // A window lies in the core's 32-bit address space: a size that cannot
    // be rounded up to a window, or that does not fit there, is refused.
    if (size > kDspWindowSpaceEnd) return KX_VDSP_ERR_NO_MEMORY;
    // The window holds every byte from the host address's place in its page,
    // so the last window's bytes end inside the space too.
    const uint64_t offset = host_addr % kDspWindowAlign;
    const uint64_t rounded =
        (offset + size + kDspWindowAlign - 1) / kDspWindowAlign * kDspWindowAlign;
    const uint64_t span = rounded + kDspWindowAlign;
    auto host = d.mappings[core].find(host_addr);
    const Window* shared = nullptr;
    if (host != d.mappings[core].end()) {
        const auto& windows = host->second.windows;
        auto fit = std::lower_bound(windows.begin(), windows.end(), size,
                                    [](const Window& w, uint64_t asked) { return w.size < asked; });
        if (fit != windows.end()) shared = &*fit;
    }
    if (!shared) {
        if (host != d.mappings[core].end() && host->second.windows.size() >= KX_VDSP_HOST_WINDOWS_MAX)
            return KX_VDSP_ERR_BUSY;
        uint64_t start = 0;
        if (!d.windows[core].Take(span, &start)) return KX_VDSP_ERR_NO_MEMORY;
        if (host == d.mappings[core].end()) host = d.mappings[core].try_emplace(host_addr).first;
        host->second.windows.push_back({size, start + offset, start, span});
        shared = &host->second.windows.back();
    }
    ++host->second.maps;
    *dsp_addr = shared->dsp_addr;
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
    if (--it->second.maps > 0) return KX_VDSP_OK;
    for (const Window& w : it->second.windows) d.windows[core].Give(w.start, w.span);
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
    if (core >= KX_VDSP_CORE_NUM) return 0;
    size_t count = 0;
    for (const auto& [host, maps] : d.mappings[core]) count += maps.maps;
    return static_cast<uint32_t>(count);
}

uint64_t kx_vdsp_test_mapping_size(uint32_t core, uint64_t host_addr) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (core >= KX_VDSP_CORE_NUM) return 0;
    auto it = d.mappings[core].find(host_addr);
    return it != d.mappings[core].end() ? it->second.windows.back().size : 0;
}

}  // extern "C"
