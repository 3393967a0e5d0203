#include "model_support.h"

#include <sys/mman.h>

#include <cstdio>
#include <variant>

#include "env_config.hpp"
#include "handle.hpp"
#include "nmu_memory.hpp"
#include "os.hpp"
#include "log.hpp"
#include "march_params.hpp"
#include "panic.hpp"
#include "reloc.hpp"

namespace kxrt4_model {
namespace {

constexpr uint64_t kGuardPages = 10;

uint64_t PageSize() { return kxrt4_os::mem::page_size(); }

}  // namespace

void Fatal(std::string_view message) { kxrt4::fatal_stop(std::string(message)); }

void CheckAligned(const void* p, size_t alignment) { kxrt4::handle::check_aligned(p, alignment); }

void LogError(std::string_view target, std::string_view message) {
    if (kxrt4_log::enabled(kxrt4::LogFilter::Error))
        kxrt4_log::log(kxrt4::LogFilter::Error, target, target, __FILE__, __LINE__, message);
}

Error MakeError(Kxrt4Status status, std::string_view target, std::string message) {
    LogError(target, message);
    return Error{status, std::move(message)};
}

uint64_t NextObjectId() { return kxrt4::next_object_id(); }

uint64_t BusWordSize() { return kxrt4::MarchHwParams::Get().BusWordSize(); }

NmuBlock AllocGuardedNmuBlock(uint64_t size, const char* label) {
    const uint64_t page = PageSize();
    const uint64_t rounded = kxrt4_os::mem::align_up_to_page_size(size);
    const uint64_t total = rounded + 2 * kGuardPages * page;
    auto allocated = kxrt4_mem::nmu_alloc_with_label(total, 0, label);
    if (auto* failure = std::get_if<kxrt4_mem::NmuAllocError>(&allocated)) Fatal(failure->to_string());
    void* start = std::get<void*>(allocated);
    if (reinterpret_cast<uint64_t>(start) % page != 0) Fatal("Assuming address is page aligned");
    char* base = static_cast<char*>(start);
    kxrt4_os::mem::protect_read_only(base, kGuardPages * page);
    kxrt4_os::mem::protect_read_only(base + kGuardPages * page + rounded, kGuardPages * page);
    return NmuBlock{reinterpret_cast<uint64_t>(base + kGuardPages * page), rounded, true};
}

void FreeGuardedNmuBlock(const NmuBlock& block) {
    if (block.address == 0) return;
    const uint64_t page = PageSize();
    char* start = reinterpret_cast<char*>(block.address) - (block.guarded ? kGuardPages * page : 0);
    if (block.guarded) {
        // The pages go back to the driver's host allocator: make them writable again.
        mprotect(start, block.size + 2 * kGuardPages * page, PROT_READ | PROT_WRITE);
    }
    kxrt4_mem::nmu_free(start);
}

void NmuCacheClean(uint64_t address, uint64_t size) {
    kxrt4_mem::nmu_cache_clean(reinterpret_cast<void*>(address), size);
}

void NmuCacheInvalidate(uint64_t address, uint64_t size) {
    kxrt4_mem::nmu_cache_invalidate(reinterpret_cast<void*>(address), size);
}

void MapInfoInsert(uint64_t address, uint64_t size, const Kxrt4NmuMapInfo* infos, uint64_t count) {
    kxrt4_mem::map_info_insert(address, size, infos, count);
}

void MapInfoRemove(uint64_t address, uint64_t size) { kxrt4_mem::map_info_remove({address, size}); }

bool FlushShapeCacheEnabled() { return kxrt4::EnvConfig::Get().flush_shape_cache_on(); }

std::string Hex(uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(v));
    return buffer;
}

}  // namespace kxrt4_model
