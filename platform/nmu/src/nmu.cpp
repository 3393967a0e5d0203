// Stand-in of the NMU driver: device memory, cores, buffer counters and tasks
// as the runtime sees them, with fault injection for tests.
#include "kx_nmu.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Per-block mapping context, in the layout that the driver's private
// nmu_map_ctx_get hands out: its lock at byte 40, per-core addresses from
// byte 96 on, 16 bytes per core.
struct MapContext {
    uint64_t start;
    uint64_t size;
    uint32_t id;
    uint32_t refs;
    uint64_t host_iova;
    uint64_t reserved;
    pthread_mutex_t lock;
    uint8_t padding[96 - 40 - sizeof(pthread_mutex_t)];
    struct {
        uint64_t device_iova;
        uint64_t host_iova;
    } cores[KX_NMU_MAX_CORES];
};
static_assert(offsetof(MapContext, lock) == 40);
static_assert(offsetof(MapContext, cores) == 96);

struct Block {
    uint64_t start = 0;
    uint64_t size = 0;       // as requested
    uint64_t map_size = 0;   // page-rounded
    uint32_t id = 0;
    uint32_t flags = 0;
    std::string label;
    std::unique_ptr<MapContext> context;
};

struct BufferCounter {
    uint32_t core;
    uint32_t index;
    uint16_t value;
};

struct Task {
    int32_t arg = 0;
    const void* config = nullptr;
    int32_t mode = 0;
    int32_t via_pt_config = 0;
    bool configured = false;
    uint32_t type = 1;
    kx_nmu_task_pre_process_cb_t pre_process = nullptr;
    void* pre_process_data = nullptr;
    kx_nmu_task_done_cb_t done = nullptr;
    void* done_data = nullptr;
};

constexpr uint64_t kHostIovaBase = 0x100000000ull;
constexpr uint64_t kDeviceIovaStride = 0x200000000ull;  // core c sees blocks at (c + 1) * stride
constexpr uint32_t kCountersPerCore = 16;

struct OpenCore {
    uint32_t core;
};

constexpr uint32_t kIdleCap = 64;

struct Driver {
    Driver() { ReadEnvironment(); }

    std::mutex mutex;
    uint32_t core_num = 2;
    std::array<uint32_t, KX_NMU_MAX_CORES> core_cap{kIdleCap, kIdleCap, kIdleCap, kIdleCap};
    std::array<int, KX_NMU_MAX_CORES> core_open_fail{};
    std::set<OpenCore*> open_cores;
    std::map<uint64_t, Block> blocks;  // by start
    uint64_t next_device_offset = 0x10000;
    uint32_t next_block_id = 1;
    std::array<int, KX_NMU_TEST_OP_COUNT> fail_code{};
    std::array<uint32_t, KX_NMU_TEST_OP_COUNT> fail_times{};
    bool uniform_device_iova = false;
    uint32_t map_info_core_skew = 0;
    uint32_t map_info_count = 0;
    uint16_t bufcnt_initial = 0;
    bool bufcnt_stuck = false;
    uint32_t bufcnt_core_skew = 0;
    std::set<BufferCounter*> counters;
    std::array<std::array<bool, kCountersPerCore>, KX_NMU_MAX_CORES> counter_used{};
    int32_t last_bufcnt_change = 0;
    uint32_t alloc_calls = 0;
    uint32_t free_calls = 0;
    uint32_t map_iova_info_calls = 0;
    uint32_t last_alloc_flags = 0;
    std::vector<kx_nmu_test_cache_op_t> cache_ops;
    std::set<Task*> tasks;
    std::set<uint32_t> locked_cores;
    bool defer_pre_process = false;
    uint32_t new_task_type = 1;

    // Consumes one injected failure of the operation; 0 when none is due.
    int TakeFault(kx_nmu_test_op op) {
        if (fail_times[op] == 0) return 0;
        --fail_times[op];
        return fail_code[op];
    }

    // Core state set by whoever starts a process that uses the driver.
    void ReadEnvironment() {
        if (const char* cores = std::getenv("KX_NMU_STANDIN_CORES")) {
            const unsigned long n = std::strtoul(cores, nullptr, 10);
            core_num = n > KX_NMU_MAX_CORES ? KX_NMU_MAX_CORES : static_cast<uint32_t>(n);
        }
        if (const char* caps = std::getenv("KX_NMU_STANDIN_CAP")) {
            const char* p = caps;
            for (uint32_t core = 0; core < KX_NMU_MAX_CORES && *p != '\0'; ++core) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(p, &end, 10);
                if (end == p) break;
                core_cap[core] = static_cast<uint32_t>(v);
                p = *end == ',' ? end + 1 : end;
            }
        }
        if (const char* fail = std::getenv("KX_NMU_STANDIN_OPEN_FAIL")) {
            char* end = nullptr;
            const unsigned long core = std::strtoul(fail, &end, 10);
            if (end != fail && *end == ':' && core < KX_NMU_MAX_CORES)
                core_open_fail[core] = static_cast<int>(std::strtol(end + 1, nullptr, 10));
        }
    }

    Block* FindBlock(uint64_t addr) {
        auto it = blocks.upper_bound(addr);
        if (it == blocks.begin()) return nullptr;
        --it;
        Block& block = it->second;
        if (addr >= block.start && addr < block.start + block.map_size) return &block;
        return nullptr;
    }
};

Driver& driver() {
    static Driver* instance = new Driver();  // outlives every static user
    return *instance;
}

[[maybe_unused]] uint64_t DeviceIova(const Block& block, uint64_t addr, uint32_t core) {
    return block.context->cores[core].device_iova + (addr - block.start);
}
[[maybe_unused]] uint64_t HostIova(const Block& block, uint64_t addr, uint32_t core) {
    return block.context->cores[core].host_iova + (addr - block.start);
}

}  // namespace

// Private functions of the driver: present in its symbol table only.
extern "C" __attribute__((visibility("hidden"), used)) void* nmu_map_ctx_get(uint64_t start,
                                                                            uint32_t id) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.blocks.find(start);
    if (it == d.blocks.end() || it->second.id != id) return nullptr;
    ++it->second.context->refs;
    return it->second.context.get();
}

extern "C" __attribute__((visibility("hidden"), used)) void nmu_map_ctx_put(uint64_t start,
                                                                           uint32_t id) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.blocks.find(start);
    if (it != d.blocks.end() && it->second.id == id && it->second.context->refs > 0)
        --it->second.context->refs;
}

extern "C" {

uint32_t kx_nmu_core_num(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.core_num;
}

int kx_nmu_core_open(kx_nmu_core_t* handle, uint32_t mask, uint32_t flags) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (!handle || flags != 0 || mask == 0 || (mask & (mask - 1)) != 0) return KX_NMU_ERR_INVAL;
    const uint32_t core = static_cast<uint32_t>(__builtin_ctz(mask));
    if (core >= d.core_num) return KX_NMU_ERR_NO_CORE;
    if (d.core_open_fail[core] != 0) return d.core_open_fail[core];
    auto* opened = new OpenCore{core};
    d.open_cores.insert(opened);
    *handle = opened;
    return KX_NMU_OK;
}

int kx_nmu_core_close(kx_nmu_core_t handle) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.open_cores.find(static_cast<OpenCore*>(handle));
    if (it == d.open_cores.end()) return KX_NMU_ERR_INVAL;
    delete *it;
    d.open_cores.erase(it);
    return KX_NMU_OK;
}

int kx_nmu_core_cap(uint32_t core, uint32_t* value) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (!value) return KX_NMU_ERR_INVAL;
    if (core >= d.core_num) return KX_NMU_ERR_NO_CORE;
    *value = d.core_cap[core];
    return KX_NMU_OK;
}

void* kx_nmu_mem_alloc_with_label(uint64_t size, uint32_t flags, const char* label) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    ++d.alloc_calls;
    d.last_alloc_flags = flags;
    if (d.TakeFault(KX_NMU_TEST_OP_MEM_ALLOC) != 0 || size == 0) return nullptr;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (size > UINT64_MAX - page) return nullptr;
    const uint64_t map_size = (size + page - 1) / page * page;
    void* mem = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    Block block;
    block.start = reinterpret_cast<uint64_t>(mem);
    block.size = size;
    block.map_size = map_size;
    block.id = d.next_block_id++;
    block.flags = flags;
    block.label = label ? label : "";
    block.context = std::make_unique<MapContext>();
    MapContext& ctx = *block.context;
    std::memset(&ctx, 0, sizeof ctx);
    pthread_mutex_init(&ctx.lock, nullptr);
    ctx.start = block.start;
    ctx.size = map_size;
    ctx.id = block.id;
    ctx.host_iova = kHostIovaBase + d.next_device_offset;
    for (uint32_t core = 0; core < KX_NMU_MAX_CORES; ++core) {
        ctx.cores[core].host_iova = ctx.host_iova;
        ctx.cores[core].device_iova =
            kDeviceIovaStride * (d.uniform_device_iova ? 1 : core + 1) + d.next_device_offset;
    }
    d.next_device_offset += map_size;
    d.blocks.emplace(block.start, std::move(block));
    return mem;
}

int kx_nmu_mem_free(void* addr) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    ++d.free_calls;
    auto it = d.blocks.find(reinterpret_cast<uint64_t>(addr));
    if (it == d.blocks.end()) return KX_NMU_ERR_INVAL;
    // Pages may have been made read-only by the caller; unmapping ignores it.
    munmap(addr, it->second.map_size);
    pthread_mutex_destroy(&it->second.context->lock);
    d.blocks.erase(it);
    return KX_NMU_OK;
}

int kx_nmu_mem_cache_flush(void* addr, uint64_t size, uint32_t operation) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.cache_ops.push_back({reinterpret_cast<uint64_t>(addr), size, operation});
    if (operation != KX_NMU_CACHE_INVALIDATE && operation != KX_NMU_CACHE_CLEAN)
        return KX_NMU_ERR_INVAL;
    return d.FindBlock(reinterpret_cast<uint64_t>(addr)) ? KX_NMU_OK : KX_NMU_ERR_INVAL;
}

int kx_nmu_map(void* addr, uint64_t size) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    Block* block = d.FindBlock(reinterpret_cast<uint64_t>(addr));
    if (!block || reinterpret_cast<uint64_t>(addr) + size > block->start + block->map_size)
        return KX_NMU_ERR_INVAL;
    return KX_NMU_OK;
}

int kx_nmu_task_alloc(kx_nmu_task_t* task, int32_t arg) {
    if (!task) return KX_NMU_ERR_INVAL;
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    Task* t = new Task();
    t->arg = arg;
    t->type = d.new_task_type;
    d.tasks.insert(t);
    *task = t;
    return KX_NMU_OK;
}

int kx_nmu_task_free(kx_nmu_task_t task) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.tasks.find(static_cast<Task*>(task));
    if (it == d.tasks.end()) return KX_NMU_ERR_INVAL;
    delete *it;
    d.tasks.erase(it);
    return KX_NMU_OK;
}

static int ConfigTask(kx_nmu_task_t task, const void* config, int32_t mode, int32_t via_pt) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.tasks.find(static_cast<Task*>(task));
    if (it == d.tasks.end() || !config) return KX_NMU_ERR_INVAL;
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_TASK_CONFIG)) return fault;
    (*it)->config = config;
    (*it)->mode = mode;
    (*it)->via_pt_config = via_pt;
    (*it)->configured = true;
    return KX_NMU_OK;
}

int kx_nmu_task_config(kx_nmu_task_t task, const void* config, int32_t mode) {
    return ConfigTask(task, config, mode, 0);
}

#ifndef KX_NMU_NO_OPTIONAL_ENTRY_POINTS

uint64_t kx_nmu_mem_device_iova(void* addr, uint32_t core) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    Block* block = d.FindBlock(reinterpret_cast<uint64_t>(addr));
    if (!block || core >= d.core_num) return 0;
    return DeviceIova(*block, reinterpret_cast<uint64_t>(addr), core);
}

uint64_t kx_nmu_mem_host_iova(void* addr, uint32_t core) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    Block* block = d.FindBlock(reinterpret_cast<uint64_t>(addr));
    if (!block || core >= d.core_num) return 0;
    return HostIova(*block, reinterpret_cast<uint64_t>(addr), core);
}

int kx_nmu_get_map_iova_info(void* addr, const uint32_t* cores, uint32_t num_cores,
                             kx_nmu_map_iova_info_t* items, uint32_t* count) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    ++d.map_iova_info_calls;
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_MAP_IOVA_INFO)) return fault;
    if (!cores || num_cores == 0 || !items || !count || *count == 0) return KX_NMU_ERR_INVAL;
    Block* block = d.FindBlock(reinterpret_cast<uint64_t>(addr));
    if (!block) return KX_NMU_ERR_INVAL;
    uint32_t n = *count < num_cores ? *count : num_cores;
    for (uint32_t i = 0; i < n; ++i) {
        if (cores[i] >= d.core_num) return KX_NMU_ERR_NO_CORE;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t a = reinterpret_cast<uint64_t>(addr);
        items[i].core_index = cores[i] + d.map_info_core_skew;
        items[i].padding = 0;
        items[i].host_iova = HostIova(*block, a, cores[i]);
        items[i].device_iova = DeviceIova(*block, a, cores[i]);
        items[i].buffer = a;
    }
    *count = d.map_info_count ? d.map_info_count : n;
    return KX_NMU_OK;
}

int kx_nmu_core_phy_idx(uint32_t logical_index) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    // The stand-in numbers its physical cores in reverse.
    if (logical_index >= d.core_num) return -1;
    return static_cast<int>(d.core_num - 1 - logical_index);
}

int kx_nmu_task_pt_config(kx_nmu_task_t task, const void* config, int32_t arg) {
    return ConfigTask(task, config, arg, 1);
}

int kx_nmu_task_set_pre_process_cb(kx_nmu_task_t task, kx_nmu_task_pre_process_cb_t cb,
                                   void* user_data) {
    uint32_t core = 0;
    {
        Driver& d = driver();
        std::lock_guard lock(d.mutex);
        auto it = d.tasks.find(static_cast<Task*>(task));
        if (!cb || it == d.tasks.end())
            return KX_NMU_ERR_INVAL;
        if (d.defer_pre_process) {
            (*it)->pre_process = cb;
            (*it)->pre_process_data = user_data;
            return KX_NMU_OK;
        }
        core = d.core_num - 1;  // the stand-in always schedules on its last core
    }
    // The callback runs without the driver lock: it may call back into the driver.
    return cb(task, core, user_data);
}

int kx_nmu_core_alloc_bufcnt(uint32_t core, kx_nmu_bufcnt_t* bufcnt) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_BUFCNT_ALLOC)) return fault;
    if (!bufcnt) return KX_NMU_ERR_INVAL;
    if (core >= d.core_num) return KX_NMU_ERR_NO_CORE;
    for (uint32_t i = 0; i < kCountersPerCore; ++i) {
        if (!d.counter_used[core][i]) {
            d.counter_used[core][i] = true;
            auto* counter = new BufferCounter{core, i, d.bufcnt_initial};
            d.counters.insert(counter);
            *bufcnt = counter;
            return KX_NMU_OK;
        }
    }
    return KX_NMU_ERR_BUSY;
}

int kx_nmu_core_free_bufcnt(kx_nmu_bufcnt_t bufcnt) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.counters.find(static_cast<BufferCounter*>(bufcnt));
    if (it == d.counters.end()) return KX_NMU_ERR_INVAL;
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_BUFCNT_FREE)) return fault;
    d.counter_used[(*it)->core][(*it)->index] = false;
    delete *it;
    d.counters.erase(it);
    return KX_NMU_OK;
}

int kx_nmu_core_bufcnt_update(kx_nmu_bufcnt_t bufcnt, int32_t change) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.last_bufcnt_change = change;
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_BUFCNT_UPDATE)) return fault;
    auto it = d.counters.find(static_cast<BufferCounter*>(bufcnt));
    if (it == d.counters.end()) return KX_NMU_ERR_INVAL;
    if (!d.bufcnt_stuck) (*it)->value = static_cast<uint16_t>((*it)->value + change);
    return KX_NMU_OK;
}

int kx_nmu_core_bufcnt_get(kx_nmu_bufcnt_t bufcnt, uint16_t* value) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_BUFCNT_GET)) return fault;
    auto it = d.counters.find(static_cast<BufferCounter*>(bufcnt));
    if (it == d.counters.end() || !value) return KX_NMU_ERR_INVAL;
    *value = (*it)->value;
    return KX_NMU_OK;
}

int kx_nmu_core_bufcnt_index(kx_nmu_bufcnt_t bufcnt, uint32_t* core, uint32_t* index) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (int fault = d.TakeFault(KX_NMU_TEST_OP_BUFCNT_INDEX)) return fault;
    auto it = d.counters.find(static_cast<BufferCounter*>(bufcnt));
    if (it == d.counters.end() || !core || !index) return KX_NMU_ERR_INVAL;
    *core = (*it)->core + d.bufcnt_core_skew;
    *index = (*it)->index;
    return KX_NMU_OK;
}

int kx_nmu_task_bind_core(kx_nmu_task_t task, uint32_t core) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (d.tasks.find(static_cast<Task*>(task)) == d.tasks.end()) return KX_NMU_ERR_INVAL;
    return core < d.core_num ? KX_NMU_OK : KX_NMU_ERR_NO_CORE;
}

int kx_nmu_core_lock(uint32_t core) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (core >= d.core_num) return KX_NMU_ERR_NO_CORE;
    return d.locked_cores.insert(core).second ? KX_NMU_OK : KX_NMU_ERR_BUSY;
}

int kx_nmu_core_unlock(uint32_t core) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (core >= d.core_num) return KX_NMU_ERR_NO_CORE;
    return d.locked_cores.erase(core) ? KX_NMU_OK : KX_NMU_ERR_INVAL;
}

int kx_nmu_map_iova_info(void* addr, uint32_t core, uint64_t* host_iova, uint64_t* device_iova) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    Block* block = d.FindBlock(reinterpret_cast<uint64_t>(addr));
    if (!block || !host_iova || !device_iova) return KX_NMU_ERR_INVAL;
    if (core >= d.core_num) return KX_NMU_ERR_NO_CORE;
    *host_iova = HostIova(*block, reinterpret_cast<uint64_t>(addr), core);
    *device_iova = DeviceIova(*block, reinterpret_cast<uint64_t>(addr), core);
    return KX_NMU_OK;
}

#endif  // KX_NMU_NO_OPTIONAL_ENTRY_POINTS

// ---- test controls ----

void kx_nmu_test_reset(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.defer_pre_process = false;
    d.new_task_type = 1;
    d.core_num = 2;
    d.core_cap.fill(kIdleCap);
    d.core_open_fail.fill(0);
    d.fail_code.fill(0);
    d.fail_times.fill(0);
    d.uniform_device_iova = false;
    d.map_info_core_skew = 0;
    d.map_info_count = 0;
    d.bufcnt_initial = 0;
    d.bufcnt_stuck = false;
    d.bufcnt_core_skew = 0;
    d.last_bufcnt_change = 0;
    d.alloc_calls = d.free_calls = d.map_iova_info_calls = 0;
    d.last_alloc_flags = 0;
    d.cache_ops.clear();
}

int kx_nmu_test_has_optional_entry_points(void) {
#ifdef KX_NMU_NO_OPTIONAL_ENTRY_POINTS
    return 0;
#else
    return 1;
#endif
}

void kx_nmu_test_set_core_num(uint32_t cores) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.core_num = cores > KX_NMU_MAX_CORES ? KX_NMU_MAX_CORES : cores;
}

void kx_nmu_test_set_core_cap(uint32_t core, uint32_t value) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (core < KX_NMU_MAX_CORES) d.core_cap[core] = value;
}

void kx_nmu_test_fail_core_open(uint32_t core, int code) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (core < KX_NMU_MAX_CORES) d.core_open_fail[core] = code;
}

uint32_t kx_nmu_test_open_cores(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return static_cast<uint32_t>(d.open_cores.size());
}

void kx_nmu_test_fail(enum kx_nmu_test_op op, int code, uint32_t times) {
    if (op < 0 || op >= KX_NMU_TEST_OP_COUNT) return;
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.fail_code[op] = code;
    d.fail_times[op] = times;
}

void kx_nmu_test_set_uniform_device_iova(int uniform) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.uniform_device_iova = uniform != 0;
}

void kx_nmu_test_set_map_info_core_skew(uint32_t skew) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.map_info_core_skew = skew;
}

void kx_nmu_test_set_map_info_count(uint32_t count) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.map_info_count = count;
}

void kx_nmu_test_set_bufcnt_initial(uint16_t value) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.bufcnt_initial = value;
}

void kx_nmu_test_set_bufcnt_stuck(int stuck) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.bufcnt_stuck = stuck != 0;
}

void kx_nmu_test_set_bufcnt_core_skew(uint32_t skew) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.bufcnt_core_skew = skew;
}

uint32_t kx_nmu_test_live_bufcnts(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return static_cast<uint32_t>(d.counters.size());
}

int32_t kx_nmu_test_last_bufcnt_change(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.last_bufcnt_change;
}

int kx_nmu_test_find_block(const void* addr, kx_nmu_test_block_t* out) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    Block* block = d.FindBlock(reinterpret_cast<uint64_t>(addr));
    if (!block || !out) return KX_NMU_ERR_INVAL;
    out->start = block->start;
    out->size = block->size;
    out->id = block->id;
    out->flags = block->flags;
    std::snprintf(out->label, sizeof out->label, "%s", block->label.c_str());
    return KX_NMU_OK;
}

uint32_t kx_nmu_test_live_blocks(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return static_cast<uint32_t>(d.blocks.size());
}

uint32_t kx_nmu_test_alloc_calls(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.alloc_calls;
}

uint32_t kx_nmu_test_free_calls(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.free_calls;
}

uint32_t kx_nmu_test_map_iova_info_calls(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.map_iova_info_calls;
}

uint32_t kx_nmu_test_last_alloc_flags(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return d.last_alloc_flags;
}

uint32_t kx_nmu_test_cache_op_count(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return static_cast<uint32_t>(d.cache_ops.size());
}

int kx_nmu_test_cache_op(uint32_t i, kx_nmu_test_cache_op_t* op) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    if (i >= d.cache_ops.size() || !op) return KX_NMU_ERR_INVAL;
    *op = d.cache_ops[i];
    return KX_NMU_OK;
}

int kx_nmu_test_task_last_config(kx_nmu_task_t task, kx_nmu_test_task_config_t* out) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.tasks.find(static_cast<Task*>(task));
    if (it == d.tasks.end() || !out || !(*it)->configured) return KX_NMU_ERR_INVAL;
    out->config = (*it)->config;
    out->mode = (*it)->mode;
    out->via_pt_config = (*it)->via_pt_config;
    return KX_NMU_OK;
}

}  // extern "C"

// ---- task callbacks and the task runner ----

int kx_nmu_task_type(kx_nmu_task_t task, uint32_t* type) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.tasks.find(static_cast<Task*>(task));
    if (it == d.tasks.end() || !type) return KX_NMU_ERR_INVAL;
    *type = (*it)->type;
    return KX_NMU_OK;
}

int kx_nmu_task_set_cb(kx_nmu_task_t task, kx_nmu_task_done_cb_t cb, void* user_data) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.tasks.find(static_cast<Task*>(task));
    if (it == d.tasks.end() || !cb) return KX_NMU_ERR_INVAL;
    (*it)->done = cb;
    (*it)->done_data = user_data;
    return KX_NMU_OK;
}

uint32_t kx_nmu_test_live_tasks(void) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    return static_cast<uint32_t>(d.tasks.size());
}

void kx_nmu_test_set_defer_pre_process(int defer) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.defer_pre_process = defer != 0;
}

void kx_nmu_test_set_task_type(uint32_t type) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    d.new_task_type = type;
}

int kx_nmu_test_task_callbacks(kx_nmu_task_t task, kx_nmu_test_task_callbacks_t* out) {
    Driver& d = driver();
    std::lock_guard lock(d.mutex);
    auto it = d.tasks.find(static_cast<Task*>(task));
    if (it == d.tasks.end() || !out) return KX_NMU_ERR_INVAL;
    out->pre_process = (*it)->pre_process;
    out->pre_process_data = (*it)->pre_process_data;
    out->done = (*it)->done;
    out->done_data = (*it)->done_data;
    return KX_NMU_OK;
}

int kx_nmu_test_run_callbacks(kx_nmu_task_pre_process_cb_t pre_process, void* pre_process_data,
                              kx_nmu_task_done_cb_t done, void* done_data, kx_nmu_task_t task,
                              const uint32_t* cores, uint32_t core_count, int concurrent, int32_t status,
                              int* pre_process_results, int* done_result) {
    if ((core_count && (!cores || !pre_process || !pre_process_results)) || (done && !done_result))
        return KX_NMU_ERR_INVAL;
    if (concurrent) {
        std::vector<std::thread> threads;
        for (uint32_t i = 0; i < core_count; ++i)
            threads.emplace_back([=] { pre_process_results[i] = pre_process(task, cores[i], pre_process_data); });
        for (auto& t : threads) t.join();
    } else {
        for (uint32_t i = 0; i < core_count; ++i) pre_process_results[i] = pre_process(task, cores[i], pre_process_data);
    }
    if (done) {
        // The done callback comes from a driver thread of its own.
        std::thread([&] { *done_result = done(task, status, done_data); }).join();
    }
    return KX_NMU_OK;
}

int kx_nmu_test_run_task(kx_nmu_task_t task, const uint32_t* cores, uint32_t core_count, int concurrent,
                         int32_t status, int* pre_process_results, int* done_result) {
    kx_nmu_test_task_callbacks_t cb{};
    if (int r = kx_nmu_test_task_callbacks(task, &cb)) return r;
    if (core_count && !cb.pre_process) return KX_NMU_ERR_NO_DATA;
    return kx_nmu_test_run_callbacks(cb.pre_process, cb.pre_process_data, cb.done, cb.done_data, task, cores,
                                     core_count, concurrent, status, pre_process_results, done_result);
}
