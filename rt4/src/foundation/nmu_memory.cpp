#include "nmu_memory.hpp"

#include <kx_nmu.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include <map>
#include <mutex>

#include "driver_binding.hpp"
#include "env_config.hpp"
#include "fork_locks.hpp"
#include "log.hpp"
#include "panic.hpp"

namespace kxrt4_mem {
namespace {

struct MapInfoEntry {
    std::vector<MapInfoItem> items;
    int32_t use_count;
};

struct MapInfoCache {
    std::mutex mutex;
    std::map<MapRange, MapInfoEntry> entries;
};

MapInfoCache& cache() {
    static MapInfoCache* instance = new MapInfoCache();  // never torn down
    return *instance;
}

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] MapInfoCache& g_cache_made_at_load = cache();

bool cache_enabled() { return kxrt4::EnvConfig::Get().map_info_cache_enabled(); }

std::string core_list_text(std::span<const uint32_t> cores) {
    return fmt::format("[{}]", fmt::join(cores, ", "));
}

}  // namespace

}  // namespace kxrt4_mem

std::mutex& kxrt4::fork::lock_of_MapInfoCache() { return kxrt4_mem::cache().mutex; }

namespace kxrt4_mem {

std::string NmuAllocError::to_string() const {
    return fmt::format("Memory alloc error with allocation size = {}", size);
}

std::string MapRange::to_string() const { return fmt::format("MapRange({:x}, {})", start, size); }

std::string MapInfoItem::to_string() const {
    return fmt::format("MapInfoItem {{ host_iova: {}, device_iova: {}, core_index: {} }}",
                       host_iova, device_iova, core_index);
}

uint32_t repack_flags(uint32_t flags) {
    uint32_t packed = 0;
    if (flags & 0x1) packed |= 0x1;
    if (flags & 0x2) packed |= 0x100;
    if (flags & 0x4) packed |= 0x4;
    if (flags & 0x8) packed |= 0x200;
    return packed;
}

// Each call into the driver is a step (fork_locks.def): no thread is inside
// the driver at a fork.
std::variant<void*, NmuAllocError> nmu_alloc_with_label(uint64_t size, uint32_t flags,
                                                         const char* label) {
    const kxrt4::fork::Step step;
    void* address = kx_nmu_mem_alloc_with_label(size, repack_flags(flags), label);
    if (!address) return NmuAllocError{size};
    try {
        std::vector<uint32_t> cores(kx_nmu_core_num());
        for (uint32_t i = 0; i < cores.size(); ++i) cores[i] = i;
        if (auto items = query_map_iova_info(reinterpret_cast<uint64_t>(address), cores))
            map_info_insert(reinterpret_cast<uint64_t>(address), size, *items);
    } catch (...) {
        // A broken driver answer or unreadable settings: the block would be lost.
        kx_nmu_mem_free(address);
        throw;
    }
    return address;
}

uint32_t nmu_core_num() {
    const kxrt4::fork::Step step;
    return kx_nmu_core_num();
}

void nmu_cache_clean(void* address, uint64_t size) {
    const kxrt4::fork::Step step;
    kx_nmu_mem_cache_flush(address, size, KX_NMU_CACHE_CLEAN);
}

void nmu_cache_invalidate(void* address, uint64_t size) {
    const kxrt4::fork::Step step;
    kx_nmu_mem_cache_flush(address, size, KX_NMU_CACHE_INVALIDATE);
}

void nmu_free(void* address) {
    if (!address) return;
    const kxrt4::fork::Step step;
    map_info_remove(MapRange{reinterpret_cast<uint64_t>(address), 0});
    kx_nmu_mem_free(address);
}

std::optional<std::vector<MapInfoItem>> query_map_iova_info(uint64_t address,
                                                            std::span<const uint32_t> cores) {
    const uint32_t n = static_cast<uint32_t>(cores.size());
    std::vector<Kxrt4NmuMapInfo> records(n);
    for (uint32_t i = 0; i < n; ++i) records[i] = Kxrt4NmuMapInfo{i, 0, 0, 0};
    uint32_t count = n;
    const int result = kxrt4_kx_nmu_get_map_iova_info(reinterpret_cast<void*>(address),
                                                      cores.data(), n, records.data(), &count);
    if (result != 0 || count != n) {
        KXRT4_LOG_ERROR("kxrt4_mem::allocator::detail",
                        "kxrt4_kx_nmu_get_map_iova_info failed: {:x} {}", address,
                        core_list_text(cores));
        return std::nullopt;
    }
    std::vector<MapInfoItem> items;
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        kxrt4::assert_eq(records[i].core_index, cores[i],
                         "the driver's map info names another core than asked for");
        items.push_back(MapInfoItem{records[i].host_iova, records[i].device_iova, cores[i]});
    }
    return items;
}

void map_info_insert(uint64_t start, uint64_t size, std::span<const MapInfoItem> items) {
    if (!cache_enabled()) return;
    MapInfoCache& c = cache();
    const kxrt4::fork::Step step;
    std::lock_guard lock(c.mutex);
    const MapRange key{start, size};
    auto it = c.entries.find(key);
    if (it != c.entries.end()) {
        MapInfoEntry& entry = it->second;
        for (const MapInfoItem& item : items) {
            auto old = std::find_if(entry.items.begin(), entry.items.end(),
                                    [&](const MapInfoItem& m) { return m.core_index == item.core_index; });
            if (old == entry.items.end()) {
                entry.items.push_back(item);
            } else if (old->host_iova != item.host_iova || old->device_iova != item.device_iova) {
                KXRT4_LOG_WARN("kxrt4_mem::allocator", "update map info item: {} {}",
                               old->to_string(), item.to_string());
                *old = item;
            }
        }
        ++entry.use_count;
    } else if (size != 0) {
        c.entries.emplace(key, MapInfoEntry{std::vector<MapInfoItem>(items.begin(), items.end()), 1});
    } else {
        KXRT4_LOG_ERROR("kxrt4_mem::allocator", "Zero-sized range: {}", key.to_string());
    }
}

void map_info_insert(uint64_t start, uint64_t size, const Kxrt4NmuMapInfo* records, size_t count) {
    std::vector<MapInfoItem> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i)
        items.push_back(MapInfoItem{records[i].host_iova, records[i].device_iova, records[i].core_index});
    map_info_insert(start, size, items);
}

void map_info_remove(MapRange range) {
    if (!cache_enabled()) return;
    MapInfoCache& c = cache();
    const kxrt4::fork::Step step;
    std::lock_guard lock(c.mutex);
    auto it = c.entries.lower_bound(MapRange{range.start, 0});
    if (range.size == 0) {
        if (it != c.entries.end() && it->first.start != range.start) it = c.entries.end();
    } else {
        while (it != c.entries.end() && it->first.start == range.start && it->first.size != range.size)
            ++it;
        if (it != c.entries.end() && it->first.start != range.start) it = c.entries.end();
    }
    if (it == c.entries.end()) {
        KXRT4_LOG_ERROR("kxrt4_mem::allocator", "Non-exit range: {}", range.to_string());
        return;
    }
    if (--it->second.use_count <= 0) c.entries.erase(it);
}

std::optional<std::vector<MapInfoItem>> map_info_lookup(uint64_t address,
                                                        std::span<const uint32_t> cores) {
    if (cores.empty()) return std::nullopt;
    if (!cache_enabled()) return query_map_iova_info(address, cores);
    std::vector<MapInfoItem> hit;
    bool found = false;
    {
        MapInfoCache& c = cache();
        const kxrt4::fork::Step step;
        std::lock_guard lock(c.mutex);
        auto it = c.entries.upper_bound(MapRange{address, UINT64_MAX});
        while (it != c.entries.begin()) {
            --it;
            const MapRange& r = it->first;
            if (address - r.start < r.size) {  // start <= address < start + size
                const uint64_t offset = address - r.start;
                hit = it->second.items;
                for (MapInfoItem& item : hit) {
                    item.host_iova += offset;
                    item.device_iova += offset;
                }
                found = true;
                break;
            }
        }
    }
    // The driver is never called with the cache locked.
    if (!found) return query_map_iova_info(address, cores);
    std::vector<MapInfoItem> result(cores.size(), MapInfoItem{0, 0, 0});
    for (const MapInfoItem& item : hit)
        for (size_t i = 0; i < cores.size(); ++i)
            if (cores[i] == item.core_index) result[i] = item;
    return result;
}

std::vector<MapInfoItem> map_info_lookup_or_zero(uint64_t address, std::span<const uint32_t> cores) {
    if (auto items = map_info_lookup(address, cores)) return *items;
    std::vector<MapInfoItem> zero;
    for (uint32_t i = 0; i < cores.size(); ++i) zero.push_back(MapInfoItem{0, 0, i});
    return zero;
}

std::vector<uint64_t> device_iovas(uint64_t address, std::span<const uint32_t> cores) {
    std::vector<uint64_t> result;
    for (const MapInfoItem& item : map_info_lookup_or_zero(address, cores))
        result.push_back(item.device_iova);
    return result;
}

std::optional<std::pair<uint64_t, uint64_t>> core_iova(uint64_t address, uint32_t core) {
    const uint32_t cores[] = {core};
    auto items = map_info_lookup(address, cores);
    if (!items || items->empty()) return std::nullopt;
    return std::make_pair((*items)[0].host_iova, (*items)[0].device_iova);
}

std::pair<uint64_t, uint64_t> core_iova_or_zero(uint64_t address, uint32_t core) {
    return core_iova(address, core).value_or(std::make_pair(uint64_t{0}, uint64_t{0}));
}

uint64_t core_device_iova(uint64_t address, uint32_t core) {
    return core_iova_or_zero(address, core).second;
}

int32_t map_info_use_count(MapRange range) {
    MapInfoCache& c = cache();
    const kxrt4::fork::Step step;
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(range);
    return it == c.entries.end() ? 0 : it->second.use_count;
}

std::vector<MapInfoItem> map_info_items(MapRange range) {
    MapInfoCache& c = cache();
    const kxrt4::fork::Step step;
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(range);
    return it == c.entries.end() ? std::vector<MapInfoItem>{} : it->second.items;
}

}  // namespace kxrt4_mem

namespace {

void* iapi_alloc_with_label(uint64_t size, uint32_t flags, const char* label) {
    try {
        auto result = kxrt4_mem::nmu_alloc_with_label(size, flags, label);
        if (auto* error = std::get_if<kxrt4_mem::NmuAllocError>(&result)) {
            KXRT4_LOG_ERROR("kxrt4_mem::ffi", "allocNmuZero fails: {}", error->to_string());
            return nullptr;
        }
        return std::get<void*>(result);
    } catch (...) {
        return nullptr;  // a panic was reported; nothing crosses the table
    }
}

int32_t iapi_cache_clean(void* address, uint64_t size) {
    const kxrt4::fork::Step step;
    return kx_nmu_mem_cache_flush(address, size, KX_NMU_CACHE_CLEAN);
}

int32_t iapi_free(void* address) {
    if (!address) return 0;
    const kxrt4::fork::Step step;
    try {
        kxrt4_mem::map_info_remove(kxrt4_mem::MapRange{reinterpret_cast<uint64_t>(address), 0});
    } catch (...) {
        // The settings could not be read: the block is still freed.
    }
    return kx_nmu_mem_free(address);
}

}  // namespace

extern "C" {
const Kxrt4MemIapi KXRT4_MEM_IAPI = {&iapi_alloc_with_label, &iapi_cache_clean,
                                               &iapi_free};
}
