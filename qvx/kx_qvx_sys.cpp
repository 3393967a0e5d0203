// Exported shared-memory functions over the allocator library.
#include "kx_qvx_sys.h"

#include <cstring>

#include "kx_mem.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lib_symbol_manager.h"
#include "qvx/utils/mem_statistics.h"
#include "utils/memory_library.h"
#include "utils/qvx_log.h"

namespace {

using vantor::qvx::Configuration;
using vantor::qvx::InMemoryLibrary;
using vantor::qvx::KxmemLibSymbolManager;
using vantor::qvx::MemStatistics;

constexpr mem_usage_t kAlways = 0x11;
constexpr mem_usage_t kLocationDefault = 0x100000000ULL;
constexpr mem_usage_t kLocationOther = 0x200000000ULL;
constexpr mem_usage_t kCacheable = 0x4000000ULL;
// Indexed by the numeric value of kxQVXMemUsage, so the order has to follow that enum. The nine
// entries cover values 0 to 8.
constexpr mem_usage_t kUsageFlags[] = {0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x10000, 0x20000, 0x40000};

}  // namespace

// Builds the allocator flags, picks one of two allocation calls and fills mem only once the
// allocation has succeeded, so an error return leaves the caller's descriptor as it was. The
// backend argument has no effect.
int32_t kxQVXMallocMem(kxQVXSysMem* mem, uint64_t size, bool cacheable, kxQVXMemUsage usage, int32_t /*backend*/,
                       const char* label, kxQvxMemDetailUsage detailUsage, kxQVXMemLocation location) {
    if (mem == nullptr) {
        QVX_LOGE("mem is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (size == 0) {
        QVX_LOGE("The alloced memory size should be greater than 0");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    const Configuration& config = Configuration::GetInstance();
    // The configuration can switch caching off for the default location only. With enable_cache_
    // false, a cacheable request there becomes uncached, while the same request for L2M stays
    // cacheable.
    bool effective_cacheable = cacheable && !(location == KX_QVX_MEM_LOCATION_DEFAULT && !config.enable_cache_);
    mem_usage_t flags = kAlways | (location == KX_QVX_MEM_LOCATION_DEFAULT ? kLocationDefault : kLocationOther);
    if (effective_cacheable) flags |= kCacheable;
    // A usage outside the table adds no flag and the allocation goes on. The unsigned cast makes
    // one comparison cover negatives too: 2 adds 0x800, while 9 and -1 (4294967295 as unsigned)
    // add nothing.
    if (static_cast<unsigned>(usage) < sizeof(kUsageFlags) / sizeof(kUsageFlags[0])) flags |= kUsageFlags[usage];

    kx_mem_common_buf_t buf;
    std::memset(&buf, 0, sizeof(buf));
    auto labelled = reinterpret_cast<kx_mem_scatter_alloc_com_buf_with_label_t>(
        KxmemLibSymbolManager::GetInstance().kx_mem_scatter_alloc_com_buf_with_label_func_);
    // The labelled call is looked up at run time and may be null. An L2M request then takes the
    // plain call below with the same flags, and its label reaches only the statistics.
    if (location == KX_QVX_MEM_LOCATION_L2M && labelled != nullptr) {
        // The call takes size and flags by pointer, so it gets copies: the size logged and stored
        // in memSize stays the one the caller asked for.
        uint64_t request_size = size;
        mem_usage_t request_flags = flags;
        const int32_t ret =
            InMemoryLibrary([&] { return labelled(&request_size, &request_flags, 1, label, 1, &buf); });
        if (ret != 0) {
            QVX_LOGE("Allocate l2M memory failed, size: {}, label: {}, ret {}", size, label ? label : "", ret);
            return KX_QVX_ERR_MEM_ALLOC;
        }
    } else {
        const int32_t ret = InMemoryLibrary([&] { return kx_mem_alloc_com_buf(size, flags, &buf); });
        if (ret != 0) {
            QVX_LOGE("Allocate memory failed, size: {}, is_cacheable: {}, backend: {}, location: {}, ret {}", size,
                     effective_cacheable, static_cast<int>(usage), static_cast<int>(location), ret);
            return KX_QVX_ERR_MEM_ALLOC;
        }
    }
    mem->phyAddr = buf.phys_addr;
    mem->virAddr = reinterpret_cast<void*>(buf.virt_addr);
    mem->memSize = size;
    // Comes after the fields of mem are set, since both the fill and the flush read them. The
    // clean writes the pattern out of the CPU cache, so that a device reading the memory sees it
    // too.
    if (config.enable_mem_init_) {
        std::memset(mem->virAddr, 0x02, mem->memSize);
        kxQVXMemFlush(mem, KX_QVX_MEM_CACHE_CLEAN);
    }
    if (config.enable_mem_statistics_) {
        // Keyed by virtual address, the same key kxQVXFreeMem erases by.
        MemStatistics::GetInstance().Insert(reinterpret_cast<uint64_t>(mem->virAddr), mem->memSize,
                                            label != nullptr ? label : "", detailUsage);
    }
    return 0;
}

// Needs the virtual address alone. A failed free returns before the statistics are touched, so the
// buffer stays counted.
int32_t kxQVXFreeMem(void* virAddr) {
    const int32_t ret =
        InMemoryLibrary([virAddr] { return kx_mem_free_buf_with_vaddr(reinterpret_cast<uint64_t>(virAddr)); });
    if (ret != 0) {
        QVX_LOGE("Free memory failed. ret: {}", ret);
        return KX_QVX_ERR_MEM_FREE;
    }
    if (Configuration::GetInstance().enable_mem_statistics_) {
        MemStatistics::GetInstance().Erase(reinterpret_cast<uint64_t>(virAddr));
    }
    return 0;
}

extern "C" {

// A null mem or a zero size is refused inside kxQVXMallocMem, so mem is read here only after a
// success.
int32_t kxQVXMalloc(kxQVXSysMem* mem, uint64_t size, int32_t backend) {
    int32_t ret = kxQVXMallocMem(mem, size, false, KX_QVX_MEM_USAGE_NORMAL, backend, "User", KX_QVX_MEM_DETAIL_USER,
                                 KX_QVX_MEM_LOCATION_DEFAULT);
    if (ret == 0) {
        QVX_LOGD("Allocate noncache memory success! vir: {}, phy: {}, size: {}", mem->virAddr, mem->phyAddr,
                 mem->memSize);
    }
    return ret;
}

// Cached is a request, not a guarantee: this uses the default location, where a configuration with
// enable_cache_ off gives uncached memory and still returns 0.
int32_t kxQVXMallocCached(kxQVXSysMem* mem, uint64_t size, int32_t backend) {
    int32_t ret = kxQVXMallocMem(mem, size, true, KX_QVX_MEM_USAGE_NORMAL, backend, "User", KX_QVX_MEM_DETAIL_USER,
                                 KX_QVX_MEM_LOCATION_DEFAULT);
    if (ret == 0) {
        QVX_LOGD("Allocate cached memory success! vir: {}, phy: {}, size: {}", mem->virAddr, mem->phyAddr,
                 mem->memSize);
    }
    return ret;
}

int32_t kxQVXFree(kxQVXSysMem* mem) {
    if (mem == nullptr) {
        QVX_LOGE("mem is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    int32_t ret = kxQVXFreeMem(mem->virAddr);
    // On failure the descriptor keeps its address and size, so the caller can still use them.
    if (ret != 0) return ret;
    // Logged before the fields are cleared, as it prints them.
    QVX_LOGD("Free memory success! vir: {}, size: {} success!", mem->virAddr, mem->memSize);
    mem->phyAddr = 0;
    mem->virAddr = nullptr;
    mem->memSize = 0;
    return 0;
}

// Works on the whole buffer, memSize bytes from virAddr. Clean writes CPU data back to memory
// before a device reads it; invalidate drops cached lines so that the CPU then reads what a device
// wrote. The flag has to equal one of the two values: they are not combined as bits.
int32_t kxQVXMemFlush(kxQVXSysMem* mem, int32_t flag) {
    if (mem == nullptr) {
        QVX_LOGE("mem is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    uint64_t vaddr = reinterpret_cast<uint64_t>(mem->virAddr);
    if (flag == KX_QVX_MEM_CACHE_CLEAN) {
        if (InMemoryLibrary([&] { return kx_mem_flush_buf_with_vaddr(vaddr, mem->memSize); }) != 0) {
            QVX_LOGE("Clean cached memory failed, size: {}", mem->memSize);
            return KX_QVX_ERR_MEM_FLUSH;
        }
        return 0;
    }
    if (flag == KX_QVX_MEM_CACHE_INVALIDATE) {
        if (InMemoryLibrary([&] { return kx_mem_invalidate_buf_with_vaddr(vaddr, mem->memSize); }) != 0) {
            QVX_LOGE("Invalidate cached memory failed, size: {}", mem->memSize);
            return KX_QVX_ERR_MEM_INVALIDATE;
        }
        return 0;
    }
    QVX_LOGE("invalid flag, given {}", flag);
    return KX_QVX_ERR_INVALID_ARGUMENT;
}

}  // extern "C"
