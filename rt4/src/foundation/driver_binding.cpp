/*
 * Gives the runtime one callable wrapper for each optional driver function, whether or not the
 * installed libraries export it. Two tables hold the state: g_entries, filled once at load and
 * constant afterwards, and the private bindings, filled on demand under a mutex. A wrapper enters
 * a Step, then calls its loaded entry if there is one; otherwise it emulates the call or returns a
 * "missing" code. The largest emulation is the device address lookup, which finds unexported
 * driver functions by reading the symbol table of the driver's own file.
 */
#include "driver_binding.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "fork_locks.hpp"

namespace {

// kxrt4_kx_nmu_get_map_iova_info casts a Kxrt4NmuMapInfo array to the driver's type, so size and
// field offsets must agree or the driver would write into the wrong fields.
static_assert(sizeof(Kxrt4NmuMapInfo) == sizeof(kx_nmu_map_iova_info_t));
static_assert(offsetof(Kxrt4NmuMapInfo, host_addr) == offsetof(kx_nmu_map_iova_info_t, buffer));
static_assert(offsetof(Kxrt4NmuMapInfo, host_iova) == offsetof(kx_nmu_map_iova_info_t, host_iova));
static_assert(offsetof(Kxrt4NmuMapInfo, device_iova) ==
              offsetof(kx_nmu_map_iova_info_t, device_iova));

using IovaFn = uint64_t (*)(void*, uint32_t);
using PtConfigFn = int (*)(kx_nmu_task_t, const void*, int32_t);
using SetPreProcessCbFn = int (*)(kx_nmu_task_t, kx_nmu_task_pre_process_cb_t, void*);
using MapIovaInfoFn = int (*)(void*, const uint32_t*, uint32_t, kx_nmu_map_iova_info_t*,
                              uint32_t*);
using PhyIdxFn = int (*)(uint32_t);
using AllocBufcntFn = int (*)(uint32_t, kx_nmu_bufcnt_t*);
using FreeBufcntFn = int (*)(kx_nmu_bufcnt_t);
using UpdateBufcntFn = int (*)(kx_nmu_bufcnt_t, int32_t);
using GetBufcntFn = int (*)(kx_nmu_bufcnt_t, uint16_t*);
using IndexBufcntFn = int (*)(kx_nmu_bufcnt_t, uint32_t*, uint32_t*);
using VdspMapFn = int (*)(uint32_t, uint64_t, uint64_t, uint64_t*);
using VdspUnmapFn = int (*)(uint32_t, uint64_t);
using BufLookupFn = int (*)(void*, uint32_t*, void*, int);
using MapCtxGetFn = void* (*)(uint64_t, uint32_t);
using MapCtxPutFn = void (*)(uint64_t, uint32_t);

// A null slot means that the library did not open or does not export the name; the wrappers test
// the slot before each call. The two flags tell these cases apart.
struct EntryTable {
    bool nmu_opened = false;
    bool dsp_opened = false;
    IovaFn mem_device_iova = nullptr;
    IovaFn mem_host_iova = nullptr;
    PtConfigFn task_pt_config = nullptr;
    SetPreProcessCbFn task_set_pre_process_cb = nullptr;
    MapIovaInfoFn get_map_iova_info = nullptr;
    PhyIdxFn core_phy_idx = nullptr;
    AllocBufcntFn core_alloc_bufcnt = nullptr;
    FreeBufcntFn core_free_bufcnt = nullptr;
    UpdateBufcntFn core_bufcnt_update = nullptr;
    GetBufcntFn core_bufcnt_get = nullptr;
    IndexBufcntFn core_bufcnt_index = nullptr;
    VdspMapFn vdsp_mmu_map = nullptr;
    VdspUnmapFn vdsp_mmu_unmap = nullptr;
};

// Fn is deduced from the slot, so the cast takes the slot's own signature. A name that is not
// found leaves the slot as it was, null.
template <typename Fn>
void bind(void* library, const char* name, Fn& slot) {
    void* address = ::dlsym(library, name);
    if (!address) {
        ::dlerror();  // clear the error state: the fallback serves
        return;
    }
    slot = reinterpret_cast<Fn>(address);
}

// The two libraries are tried independently: if one is absent its slots stay null and the other is
// still bound. Neither case stops the load.
EntryTable bind_at_load() {
    EntryTable t;
    if (void* nmu = ::dlopen("libnmu.so.2", RTLD_LAZY)) {
        t.nmu_opened = true;
        bind(nmu, "kx_nmu_mem_device_iova", t.mem_device_iova);
        bind(nmu, "kx_nmu_mem_host_iova", t.mem_host_iova);
        bind(nmu, "kx_nmu_task_pt_config", t.task_pt_config);
        bind(nmu, "kx_nmu_task_set_pre_process_cb", t.task_set_pre_process_cb);
        bind(nmu, "kx_nmu_get_map_iova_info", t.get_map_iova_info);
        bind(nmu, "kx_nmu_core_phy_idx", t.core_phy_idx);
        bind(nmu, "kx_nmu_core_alloc_bufcnt", t.core_alloc_bufcnt);
        bind(nmu, "kx_nmu_core_free_bufcnt", t.core_free_bufcnt);
        bind(nmu, "kx_nmu_core_bufcnt_update", t.core_bufcnt_update);
        bind(nmu, "kx_nmu_core_bufcnt_get", t.core_bufcnt_get);
        bind(nmu, "kx_nmu_core_bufcnt_index", t.core_bufcnt_index);
        // The library stays open for the life of the process.
    } else {
        ::dlerror();
    }
    if (void* dsp = ::dlopen("libdspdrv.so.1", RTLD_LAZY)) {
        t.dsp_opened = true;
        bind(dsp, "kx_vdsp_mmu_map", t.vdsp_mmu_map);
        bind(dsp, "kx_vdsp_mmu_unmap", t.vdsp_mmu_unmap);
    } else {
        ::dlerror();
    }
    return t;
}

// Filled by the library's static initialisers, before any exported function runs.
const EntryTable g_entries = bind_at_load();

// ---- private bindings of the device-address fallback ----

enum class BindState { Empty, Bound, Failed };
// fn may be called only in state Bound; in Empty and Failed it is null.
template <typename Fn>
struct PrivateEntry {
    BindState state = BindState::Empty;
    Fn fn = nullptr;
};

// The three functions serve only together, so one failure makes the whole fallback unusable. The
// mutex guards the binding of all three.
struct PrivateBindings {
    std::mutex mutex;
    PrivateEntry<BufLookupFn> buf_lookup;
    PrivateEntry<MapCtxGetFn> map_ctx_get;
    PrivateEntry<MapCtxPutFn> map_ctx_put;
    bool any_failed() const {
        return buf_lookup.state == BindState::Failed || map_ctx_get.state == BindState::Failed ||
               map_ctx_put.state == BindState::Failed;
    }
};

PrivateBindings& private_bindings() {
    // Allocated and never deleted, so the mutex and the bindings stay usable while other static
    // objects are destroyed at exit.
    static PrivateBindings* bindings = new PrivateBindings();
    return *bindings;
}

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] PrivateBindings& g_bindings_made_at_load = private_bindings();

// Compares without adding offset and length, a sum that could wrap. The first test keeps the
// subtraction from going below zero: with size 100 and offset 90, length 10 fits and length 20
// does not.
bool range_inside(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}
// The field at `at`, unless it would end past the file.
template <typename T>
bool read_at(const uint8_t* file, uint64_t size, uint64_t at, T& out) {
    if (!range_inside(size, at, sizeof out)) return false;
    // Copied rather than read through a cast pointer, since a file offset need not be aligned for
    // T. On failure out keeps its value, so callers set it beforehand.
    std::memcpy(&out, file + at, sizeof out);
    return true;
}
// The NUL-terminated name at `at`, which must end inside [begin, end).
bool name_equals(const uint8_t* file, uint64_t end, uint64_t at, std::string_view name) {
    if (at >= end) return false;
    const auto* start = reinterpret_cast<const char*>(file + at);
    // The search stops at end, so a name without a terminator is a mismatch and not a read beyond
    // the table. The caller must have checked that end lies within the file.
    const void* nul = std::memchr(start, 0, end - at);
    if (!nul) return false;
    return std::string_view(start, static_cast<const char*>(nul) - start) == name;
}

// The loaded address of a driver function that the driver does not export;
// -1 (as an address) on failure.
intptr_t resolve_driver_private(const char* name) {
    // This handle only serves the lookup and is closed on every path. Where bind_at_load opened
    // the same library, its unclosed handle keeps the code mapped, and the returned address stays
    // valid.
    void* nmu = ::dlopen("libnmu.so.2", RTLD_LAZY);
    ::dlerror();
    if (!nmu) return -1;
    // An exported function serves as the anchor: its loaded address is known from dlsym, and its
    // symbol table value gives the distance to the wanted function.
    void* anchor = ::dlsym(nmu, "kx_nmu_map");
    if (!anchor) {
        ::dlerror();
        ::dlclose(nmu);
        return -1;
    }
    Dl_info info{};
    // dladdr names the file that the anchor was loaded from, so the values read below belong to
    // the library in use and not to another copy on disk.
    if (::dladdr(anchor, &info) == 0 || !info.dli_fname) {
        ::dlclose(nmu);
        return -1;
    }
    intptr_t result = -1;
    int fd = ::open(info.dli_fname, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        off_t size = ::lseek(fd, 0, SEEK_END);
        // An empty file or a failed seek skips the mapping and ends in -1. The mapping stays valid
        // after the descriptor is closed.
        void* map = size > 0 ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE,
                                      fd, 0)
                             : MAP_FAILED;
        ::close(fd);
        if (map != MAP_FAILED) {
            const auto* bytes = static_cast<const uint8_t*>(map);
            auto anchor_value = kxrt4::driver_binding::elf_symtab_value(
                bytes, static_cast<uint64_t>(size), "kx_nmu_map");
            auto wanted_value =
                kxrt4::driver_binding::elf_symtab_value(bytes, static_cast<uint64_t>(size), name);
            // The difference of the two values is the same in the file and in memory. With the
            // anchor loaded at 0x7f0000012000, file value 0x2000 and wanted value 0x3500, the
            // result is 0x7f0000013500. A wanted function below the anchor gives a negative
            // distance through the signed cast.
            if (anchor_value && wanted_value)
                result = reinterpret_cast<intptr_t>(anchor) +
                         static_cast<intptr_t>(*wanted_value - *anchor_value);
            ::munmap(map, static_cast<size_t>(size));
        }
    }
    ::dlclose(nmu);
    return result;
}

// Under the private-binding mutex. A failure is never retried.
bool bind_private(PrivateBindings& b) {
    // One recorded failure, whichever entry it was, ends the fallback for the rest of the process.
    if (b.any_failed()) return false;
    void* kxmem = ::dlopen("libkxmem.so.1", RTLD_LAZY);
    if (!kxmem) {
        ::dlerror();
        // The library's absence is recorded on the first entry; any_failed looks at all three, so
        // one mark is enough.
        b.buf_lookup.state = BindState::Failed;
        return false;
    }
    void* lookup = ::dlsym(kxmem, "kx_mem_get_buf_type_and_buf_with_vaddr");
    ::dlerror();
    if (!lookup) {
        b.buf_lookup.state = BindState::Failed;
        return false;
    }
    b.buf_lookup = {BindState::Bound, reinterpret_cast<BufLookupFn>(lookup)};
    // Looked up through the file's symbol table because dlsym finds only exported names. A driver
    // file stripped of .symtab therefore fails here.
    intptr_t get = resolve_driver_private("nmu_map_ctx_get");
    if (get == -1) {
        b.map_ctx_get.state = BindState::Failed;
        return false;
    }
    b.map_ctx_get = {BindState::Bound, reinterpret_cast<MapCtxGetFn>(get)};
    intptr_t put = resolve_driver_private("nmu_map_ctx_put");
    if (put == -1) {
        b.map_ctx_put.state = BindState::Failed;
        return false;
    }
    b.map_ctx_put = {BindState::Bound, reinterpret_cast<MapCtxPutFn>(put)};
    return true;
}

}  // namespace

// The very mutex that bind_private runs under, handed to the fork code; private_bindings was
// already made at load, so this call only returns a reference.
std::mutex& kxrt4::fork::lock_of_DriverBinding() { return private_bindings().mutex; }

namespace kxrt4::driver_binding {

// Reports the load-time table only, not the private bindings. The initialisers are positional and
// must follow the field order of BoundEntries.
BoundEntries bound_entries() {
    const EntryTable& t = g_entries;
    return BoundEntries{t.nmu_opened,
                        t.mem_device_iova != nullptr,
                        t.mem_host_iova != nullptr,
                        t.task_pt_config != nullptr,
                        t.task_set_pre_process_cb != nullptr,
                        t.get_map_iova_info != nullptr,
                        t.core_phy_idx != nullptr,
                        t.core_alloc_bufcnt != nullptr,
                        t.core_free_bufcnt != nullptr,
                        t.core_bufcnt_update != nullptr,
                        t.core_bufcnt_get != nullptr,
                        t.core_bufcnt_index != nullptr,
                        t.dsp_opened,
                        t.vdsp_mmu_map != nullptr,
                        t.vdsp_mmu_unmap != nullptr};
}

// False both before the first attempt and after a full success; only a recorded failure gives
// true. The Step comes before the mutex, the same order as in the device address wrapper.
bool private_binding_failed() {
    PrivateBindings& b = private_bindings();
    const kxrt4::fork::Step step;
    std::lock_guard lock(b.mutex);
    return b.any_failed();
}

// Returns the value of the first symbol with this name in a 64-bit ELF image, in the host's byte
// order. Each table's range is checked against the file before its entries are read; a malformed
// file gives nullopt.
std::optional<uint64_t> elf_symtab_value(const uint8_t* file, uint64_t size,
                                         std::string_view name) {
    if (!file || size < 64 || std::memcmp(file, "\x7F" "ELF", 4) != 0) return std::nullopt;
    uint64_t shoff = 0;
    uint16_t shnum = 0, shstrndx = 0;
    // The results of these reads can be ignored: the last field ends at byte 64, and shorter files
    // were turned away above.
    read_at(file, size, 40, shoff);
    read_at(file, size, 60, shnum);
    read_at(file, size, 62, shstrndx);
    if (shnum == 0 || shstrndx >= shnum) return std::nullopt;
    // Covers the whole section header table, so the section lambda reads inside the file for every
    // index below shnum.
    if (!range_inside(size, shoff, uint64_t{shnum} * 64)) return std::nullopt;
    auto section = [&](uint32_t i, uint32_t& name_off, uint64_t& off, uint64_t& len) {
        const uint64_t h = shoff + uint64_t{i} * 64;
        read_at(file, size, h, name_off);
        read_at(file, size, h + 24, off);
        read_at(file, size, h + 32, len);
    };
    uint32_t ignored = 0;
    uint64_t names_off = 0, names_len = 0;
    section(shstrndx, ignored, names_off, names_len);
    // Makes names_off + names_len a usable end for name_equals, which trusts the end it is given.
    if (!range_inside(size, names_off, names_len)) return std::nullopt;
    std::optional<uint32_t> symtab, strtab;
    for (uint32_t i = 0; i < shnum; ++i) {
        uint32_t name_off = 0;
        uint64_t off = 0, len = 0;
        section(i, name_off, off, len);
        // A section name offset beyond the name table just fails to match. If several sections
        // share the name, the last one is kept.
        if (name_equals(file, names_off + names_len, names_off + name_off, ".symtab")) symtab = i;
        if (name_equals(file, names_off + names_len, names_off + name_off, ".strtab")) strtab = i;
    }
    if (!symtab || !strtab) return std::nullopt;
    uint64_t sym_off = 0, sym_len = 0, str_off = 0, str_len = 0;
    section(*symtab, ignored, sym_off, sym_len);
    section(*strtab, ignored, str_off, str_len);
    // Symbol entries are 24 bytes and a partial one at the end is dropped: 50 bytes hold 2
    // entries.
    const uint64_t count = sym_len / 24;
    if (count == 0 || !range_inside(size, sym_off, sym_len) || !range_inside(size, str_off, str_len))
        return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t sym_name = 0;
        uint64_t value = 0;
        read_at(file, size, sym_off + i * 24, sym_name);
        read_at(file, size, sym_off + i * 24 + 8, value);
        // A matching symbol whose value is 0 is still returned as found; only a missing name gives
        // nullopt.
        if (name_equals(file, str_off + str_len, str_off + uint64_t{sym_name}, name)) return value;
    }
    return std::nullopt;
}

}  // namespace kxrt4::driver_binding

// Each call into a driver library is a step (fork_locks.def): no thread is
// inside the driver at a fork.
uint64_t kxrt4_kx_nmu_mem_device_iova(void* buffer, uint32_t core) {
    const kxrt4::fork::Step step;
    if (g_entries.mem_device_iova) return g_entries.mem_device_iova(buffer, core);
    // The fallback reads the context at 96 + 16 * core, that is at 96, 112 or 128, so larger core
    // numbers are refused.
    if (!buffer || core > 2) return 0;
    PrivateBindings& b = private_bindings();
    {
        // The mutex covers only the binding and is released before any of the bound functions is
        // called.
        std::lock_guard lock(b.mutex);
        if (!bind_private(b)) return 0;
    }
    uint32_t type = 0;
    alignas(8) uint8_t record[48] = {0};
    // Any non-zero result means no usable record, and the address is reported as 0. The id and
    // start taken from the record are the key for both the get and the put below.
    if (b.buf_lookup.fn(buffer, &type, record, 0) != 0) return 0;
    uint32_t id = 0;
    uint64_t start = 0;
    std::memcpy(&id, record + 16, 4);
    std::memcpy(&start, record + 24, 8);
    const uint64_t address = reinterpret_cast<uint64_t>(buffer);
    // A start above the buffer would make address - start wrap around to a huge offset.
    if (start > address) return 0;
    // From here on a non-null context must be given back through map_ctx_put with the same start
    // and id. A null one leaves without a put.
    auto* context = static_cast<uint8_t*>(b.map_ctx_get.fn(start, id));
    if (!context) return 0;
    // The mutex lies inside the context itself, at byte 40, and is held while the core's address
    // is read.
    auto* lock = reinterpret_cast<pthread_mutex_t*>(context + 40);
    ::pthread_mutex_lock(lock);
    uint64_t device = 0;
    std::memcpy(&device, context + 96 + 16 * core, 8);
    // The stored address belongs to the start of the mapping, so the buffer's offset is added:
    // start 0x1000, buffer 0x1040 and stored 0x80000 give 0x80040. A stored 0 stays 0, so that the
    // caller still sees a failure.
    if (device != 0) device += address - start;
    ::pthread_mutex_unlock(lock);
    // Comes after the unlock, because the mutex is part of the context and the context is not
    // touched after the put.
    b.map_ctx_put.fn(start, id);
    return device;
}

int kxrt4_kx_nmu_task_pt_config(kx_nmu_task_t task, const void* config, int32_t arg) {
    const kxrt4::fork::Step step;
    if (g_entries.task_pt_config) return g_entries.task_pt_config(task, config, arg);
    // The plain configuration call takes over with a fixed last argument of 1; arg is not passed
    // on.
    return kx_nmu_task_config(task, config, 1);
}

int kxrt4_kx_nmu_task_set_pre_process_cb(kx_nmu_task_t task, kx_nmu_task_pre_process_cb_t callback,
                                         void* user_data) {
    const kxrt4::fork::Step step;
    if (g_entries.task_set_pre_process_cb)
        return g_entries.task_set_pre_process_cb(task, callback, user_data);
    // With a single core the callback can run at once, for core 0, and its result becomes the
    // return value. It then runs during this call and inside the Step. With more cores, or a null
    // callback, the entry counts as missing.
    if (kx_nmu_core_num() == 1 && callback) return callback(task, 0, user_data);
    return kNmuEntryMissing;
}

int kxrt4_kx_nmu_get_map_iova_info(void* buffer, const uint32_t* cores, uint32_t num_cores,
                                   Kxrt4NmuMapInfo* items, uint32_t* count) {
    const kxrt4::fork::Step step;
    if (g_entries.get_map_iova_info)
        return g_entries.get_map_iova_info(buffer, cores, num_cores,
                                           reinterpret_cast<kx_nmu_map_iova_info_t*>(items), count);
    // The fallback checks its own arguments and returns before writing to any item.
    if (!cores || num_cores == 0 || !items || !count || *count == 0) return -2;
    // On return count holds the number of items filled: room for 4 and 2 cores gives 2.
    if (*count > num_cores) *count = num_cores;
    for (uint32_t i = 0; i < *count; ++i) {
        Kxrt4NmuMapInfo& item = items[i];
        item.core_index = cores[i];
        // Goes through the wrapper, so a driver without the device address entry still gets the
        // private lookup. That call takes a second Step within this one.
        item.device_iova = kxrt4_kx_nmu_mem_device_iova(buffer, cores[i]);
        if (g_entries.mem_host_iova) {
            item.host_iova = g_entries.mem_host_iova(buffer, cores[i]);
            // The host address is given only when both the host and the device lookup succeeded
            // for this core.
            item.host_addr = (item.host_iova != 0 && item.device_iova != 0)
                                 ? reinterpret_cast<uint64_t>(buffer)
                                 : 0;
        } else {
            // Without the host entry these two fields are 0, while device_iova is still filled and
            // the call returns 0.
            item.host_iova = 0;
            item.host_addr = 0;
        }
    }
    return 0;
}

int kxrt4_kx_nmu_core_phy_idx(uint32_t logical_index) {
    const kxrt4::fork::Step step;
    if (g_entries.core_phy_idx) return g_entries.core_phy_idx(logical_index);
    // Without the entry logical and physical indices are taken as equal; an index at or above the
    // core count gives -1.
    return logical_index < kx_nmu_core_num() ? static_cast<int>(logical_index) : -1;
}

int kxrt4_kx_nmu_core_alloc_bufcnt(uint32_t core, kx_nmu_bufcnt_t* bufcnt) {
    const kxrt4::fork::Step step;
    if (g_entries.core_alloc_bufcnt) return g_entries.core_alloc_bufcnt(core, bufcnt);
    // Counters have no emulation; bufcnt is left unwritten, so callers must check the result
    // before using it.
    return kNmuEntryMissing;
}

int kxrt4_kx_nmu_core_free_bufcnt(kx_nmu_bufcnt_t bufcnt) {
    const kxrt4::fork::Step step;
    if (g_entries.core_free_bufcnt) return g_entries.core_free_bufcnt(bufcnt);
    return kNmuEntryMissing;
}

int kxrt4_kx_nmu_core_bufcnt_update(kx_nmu_bufcnt_t bufcnt, int16_t change) {
    const kxrt4::fork::Step step;
    if (g_entries.core_bufcnt_update)
        return g_entries.core_bufcnt_update(bufcnt, static_cast<int32_t>(change));
    return kNmuEntryMissing;
}

int kxrt4_kx_nmu_core_bufcnt_get(kx_nmu_bufcnt_t bufcnt, uint16_t* value) {
    const kxrt4::fork::Step step;
    if (g_entries.core_bufcnt_get) return g_entries.core_bufcnt_get(bufcnt, value);
    // The value is not written in this case.
    return kNmuEntryMissing;
}

int kxrt4_kx_nmu_core_bufcnt_index(kx_nmu_bufcnt_t bufcnt, uint32_t* core, uint32_t* index) {
    const kxrt4::fork::Step step;
    if (g_entries.core_bufcnt_index) return g_entries.core_bufcnt_index(bufcnt, core, index);
    return kNmuEntryMissing;
}

int kxrt4_kx_vdsp_mmu_map(uint32_t core, uint64_t host_addr, uint64_t size, uint64_t* dsp_addr) {
    const kxrt4::fork::Step step;
    if (g_entries.vdsp_mmu_map) return g_entries.vdsp_mmu_map(core, host_addr, size, dsp_addr);
    // A code of its own tells a missing DSP entry from a missing NMU one; dsp_addr stays
    // unwritten.
    return kDspEntryMissing;
}

int kxrt4_kx_vdsp_mmu_unmap(uint32_t core, uint64_t host_addr) {
    const kxrt4::fork::Step step;
    if (g_entries.vdsp_mmu_unmap) return g_entries.vdsp_mmu_unmap(core, host_addr);
    return kDspEntryMissing;
}
