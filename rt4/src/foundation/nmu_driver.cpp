#include "nmu_driver.hpp"

#include <fmt/format.h>

#include "driver_binding.hpp"
#include "log.hpp"
#include "panic.hpp"

namespace nmu_wrapper {

int32_t NmuDriverError::normalise(int32_t code) {
    if (code <= 0 && code >= -12) return code;
    return kOther;
}

const char* NmuDriverError::name() const {
    static constexpr const char* kNames[] = {"Ok",       "NoCore",  "Inval",  "NoMemory", "Timeout",
                                             "NoData",   "NoGroup", "NotSupported", "NoPerm",
                                             "Busy",     "Cancel",  "Unknown", "Ioctl"};
    if (code_ == kOther) return "Other";
    return kNames[-code_];
}

namespace bufcnt {
namespace {
constexpr const char* kTarget = "nmu_wrapper::bufcnt";
}

BufferCounter::~BufferCounter() { free(*this); }

void free(BufferCounter& counter) {
    if (!counter.handle()) return;
    const int result = kxrt4_kx_nmu_core_free_bufcnt(counter.handle());
    if (result != 0) {
        kxrt4::fatal_stop(fmt::format("Failed to free buffer count {} of core {} with error of {}",
                                      counter.index(), counter.core(),
                                      NmuDriverError(result).name()));
    }
}

std::variant<std::unique_ptr<BufferCounter>, int32_t> alloc(uint32_t core) {
    kx_nmu_bufcnt_t handle = nullptr;
    int result = kxrt4_kx_nmu_core_alloc_bufcnt(core, &handle);
    if (result != 0) {
        KXRT4_LOG_ERROR(kTarget, "Failed to allocate buffer count from core {}", core);
        return result;
    }
    // Every later failure frees the counter before returning.
    auto fail = [&](int32_t code) -> std::variant<std::unique_ptr<BufferCounter>, int32_t> {
        kxrt4_kx_nmu_core_free_bufcnt(handle);
        return code;
    };
    uint16_t value = 0;
    result = kxrt4_kx_nmu_core_bufcnt_get(handle, &value);
    if (result != 0) {
        KXRT4_LOG_ERROR(kTarget, "Failed to get buffer count value from core {}", core);
        KXRT4_LOG_ERROR(kTarget, "Failed to reset buffer count to zero with core {}", core);
        return fail(result);
    }
    if (value != 0) {
        result = kxrt4_kx_nmu_core_bufcnt_update(handle, static_cast<int16_t>(-value));
        if (result != 0) {
            KXRT4_LOG_ERROR(kTarget, "Failed to reset buffer count to zero with core {}", core);
            return fail(result);
        }
        result = kxrt4_kx_nmu_core_bufcnt_get(handle, &value);
        if (result != 0) {
            KXRT4_LOG_ERROR(kTarget, "Failed to reset buffer count to zero with core {}", core);
            return fail(result);
        }
        if (value != 0) {
            KXRT4_LOG_ERROR(kTarget, "Cannot reset buffer count value to zero");
            KXRT4_LOG_ERROR(kTarget, "Failed to reset buffer count to zero with core {}", core);
            return fail(KX_NMU_ERR_INVAL);
        }
    }
    uint32_t reported_core = 0, index = 0;
    result = kxrt4_kx_nmu_core_bufcnt_index(handle, &reported_core, &index);
    if (result != 0 || reported_core != core) {
        KXRT4_LOG_ERROR(kTarget, "Failed to get buffer count index info");
        // A counter on another core is as unusable as a failed query.
        return fail(result != 0 ? result : KX_NMU_ERR_INVAL);
    }
    return std::make_unique<BufferCounter>(handle, core, index);
}

int32_t increase(const BufferCounter& counter) {
    return NmuDriverError::normalise(kxrt4_kx_nmu_core_bufcnt_update(counter.handle(), 1));
}

}  // namespace bufcnt
}  // namespace nmu_wrapper
