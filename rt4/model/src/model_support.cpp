#include "model_support.h"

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
void Fatal(std::string_view message) { kxrt4::fatal_stop(std::string(message)); }

void CheckAligned(const void* p, size_t alignment) { kxrt4::handle::check_aligned(p, alignment); }

void LogError(std::string_view target, std::string_view message, const char* file, uint32_t line) {
    if (kxrt4_log::enabled(kxrt4::LogFilter::Error))
        kxrt4_log::log(kxrt4::LogFilter::Error, target, target, file, line, message);
}

Error MakeError(Kxrt4Status status, std::string_view target, std::string message, const char* file,
                uint32_t line) {
    LogError(target, message, file, line);
    return Error{status, std::move(message)};
}

uint64_t NextObjectId() { return kxrt4::next_object_id(); }

uint64_t BusWordSize() { return kxrt4::MarchHwParams::Get().BusWordSize(); }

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
