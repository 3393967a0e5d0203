// NMU device memory through the NMU driver, and the process-wide map-info
// cache of the addresses under which each NMU core sees a buffer.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kxrt4/kxrt4_mem.h"

namespace kxrt4_mem {

struct NmuAllocError {
    uint64_t size;
    std::string to_string() const;
};

struct MapRange {
    uint64_t start;
    uint64_t size;
    friend auto operator<=>(const MapRange&, const MapRange&) = default;
    std::string to_string() const;  // MapRange(ffff80001000, 4096)
};

struct MapInfoItem {
    uint64_t host_iova;
    uint64_t device_iova;
    uint32_t core_index;
    friend bool operator==(const MapInfoItem&, const MapInfoItem&) = default;
    std::string to_string() const;
};

// Caller flag bits 0-3 moved to the driver's bit positions; others dropped.
uint32_t repack_flags(uint32_t flags);

std::variant<void*, NmuAllocError> nmu_alloc_with_label(uint64_t size, uint32_t flags,
                                                         const char* label);
// The driver's number of NMU cores, asked inside a step (fork_locks.def).
uint32_t nmu_core_num();
void nmu_cache_clean(void* address, uint64_t size);
void nmu_cache_invalidate(void* address, uint64_t size);
void nmu_free(void* address);

// The driver's answer for each listed core, in order; nothing on failure.
std::optional<std::vector<MapInfoItem>> query_map_iova_info(uint64_t address,
                                                            std::span<const uint32_t> cores);
void map_info_insert(uint64_t start, uint64_t size, std::span<const MapInfoItem> items);
void map_info_insert(uint64_t start, uint64_t size, const Kxrt4NmuMapInfo* records, size_t count);
void map_info_remove(MapRange range);
std::optional<std::vector<MapInfoItem>> map_info_lookup(uint64_t address,
                                                        std::span<const uint32_t> cores);
std::vector<MapInfoItem> map_info_lookup_or_zero(uint64_t address, std::span<const uint32_t> cores);
std::vector<uint64_t> device_iovas(uint64_t address, std::span<const uint32_t> cores);
// (host_iova, device_iova) of the address on one core.
std::optional<std::pair<uint64_t, uint64_t>> core_iova(uint64_t address, uint32_t core);
std::pair<uint64_t, uint64_t> core_iova_or_zero(uint64_t address, uint32_t core);
uint64_t core_device_iova(uint64_t address, uint32_t core);

// The use count of a cached range; 0 when it is not cached.
int32_t map_info_use_count(MapRange range);
// The cached items of a range, in insertion order.
std::vector<MapInfoItem> map_info_items(MapRange range);

}  // namespace kxrt4_mem
