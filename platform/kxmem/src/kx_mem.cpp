// Stand-in of the shared-memory allocator. Each buffer is a memfd mapped
// shared, so that another process can map the same pages by opening the
// owner's descriptor through /proc; physical addresses are invented but
// stable for a buffer. A buffer's memfd is named after its id and physical
// address, and an import takes both from the file it found, never from the
// descriptor: a descriptor that names any other file, or another buffer's
// identity, is refused.
#include "kx_mem.h"
#include "kx_mem_stub.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr uint64_t kPageSize = 4096;

struct Buffer {
    uint64_t size = 0;       // size as requested
    uint64_t map_size = 0;   // mapped length (page rounded)
    uint64_t phys = 0;
    int fd = -1;
    uint64_t id = 0;
    int32_t owner_pid = 0;
    int32_t owner_fd = -1;
    bool imported = false;
};

// Layout of the opaque handle bytes of a descriptor.
struct Handle {
    int32_t pid;
    int32_t fd;
    uint64_t id;
};
static_assert(sizeof(Handle) == 16);
static_assert(sizeof(kx_mem_common_buf_t) == 48);

struct State {
    std::mutex mutex;
    std::map<uint64_t, Buffer> buffers;  // by virtual address
    uint64_t next_id = 1;
    uint64_t next_phys_offset = 0;
    int32_t open_count = 0;
    mem_usage_t last_flags = 0;
    uint64_t last_size = 0;
    std::array<std::atomic<int32_t>, KXMEM_CALL_COUNT> fail{};
    std::array<std::atomic<uint64_t>, KXMEM_CALL_COUNT> calls{};
};

State& state() {
    static State* s = new State;  // outlives every static destructor that frees memory
    return *s;
}

int32_t enter(kxmem_stub_call call) {
    State& s = state();
    s.calls[call].fetch_add(1);
    return s.fail[call].load();
}

uint64_t phys_base() {
    // Distinct per process so that buffers of two processes never share
    // an invented physical address.
    return 0x1000000000ULL + (static_cast<uint64_t>(getpid()) << 32);
}

uint64_t round_up(uint64_t v) { return (v + kPageSize - 1) / kPageSize * kPageSize; }

constexpr const char* kNamePrefix = "kxmem:";

// The memfd name of a buffer: its id and its physical address.
std::string buffer_name(uint64_t id, uint64_t phys) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s%" PRIu64 ":%" PRIx64, kNamePrefix, id, phys);
    return name;
}

// The device of every memfd: they all live on the kernel's internal mount,
// which no path of the file system reaches.
bool memfd_device(dev_t& device) {
    static dev_t found = 0;
    static bool known = [] {
        int fd = memfd_create("kxmem-probe", MFD_CLOEXEC);
        if (fd < 0) return false;
        struct stat info {};
        bool ok = fstat(fd, &info) == 0;
        close(fd);
        found = info.st_dev;
        return ok;
    }();
    device = found;
    return known;
}

// Opens, read-write, the buffer that the descriptor of another process
// names, when it is a buffer of this allocator with the handle's id; its
// physical address is returned. -EINVAL for any other file.
int open_exported(const Handle& h, uint64_t& phys) {
    std::string path = "/proc/" + std::to_string(h.pid) + "/fd/" + std::to_string(h.fd);
    // A path descriptor checks nothing and opens nothing for reading or
    // writing: the file is looked at first, through a name of our own.
    int pinned = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (pinned < 0) return -errno;
    std::string own = "/proc/self/fd/" + std::to_string(pinned);
    struct stat info {};
    dev_t device = 0;
    char link[256] = {};
    ssize_t len = readlink(own.c_str(), link, sizeof(link) - 1);
    bool ours = fstat(pinned, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0 && memfd_device(device) &&
                info.st_dev == device && len > 0;
    if (ours) {
        std::string expected_head = std::string("/memfd:") + kNamePrefix + std::to_string(h.id) + ":";
        std::string text(link, static_cast<size_t>(len));
        const std::string tail = " (deleted)";
        ours = text.size() > expected_head.size() + tail.size() && text.compare(0, expected_head.size(), expected_head) == 0 &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        if (ours) {
            std::string hex = text.substr(expected_head.size(), text.size() - expected_head.size() - tail.size());
            char* end = nullptr;
            phys = std::strtoull(hex.c_str(), &end, 16);
            ours = !hex.empty() && end != nullptr && *end == '\0';
        }
    }
    if (!ours) {
        close(pinned);
        return -EINVAL;
    }
    int fd = open(own.c_str(), O_RDWR | O_CLOEXEC);
    int e = errno;
    close(pinned);
    return fd >= 0 ? fd : -e;
}

// Finds the buffer that contains vaddr; caller holds the mutex.
std::map<uint64_t, Buffer>::iterator find_containing(State& s, uint64_t vaddr) {
    auto it = s.buffers.upper_bound(vaddr);
    if (it == s.buffers.begin()) return s.buffers.end();
    --it;
    if (vaddr >= it->first && vaddr < it->first + it->second.map_size) return it;
    return s.buffers.end();
}

void describe(uint64_t vaddr, const Buffer& b, kx_mem_common_buf_t* out) {
    std::memset(out, 0, sizeof(*out));
    Handle h{b.owner_pid, b.owner_fd, b.id};
    std::memcpy(out->handle, &h, sizeof(h));
    out->size = b.size;
    out->virt_addr = vaddr;
    out->phys_addr = b.phys;
    out->offset = 0;
}

int32_t check_range(uint64_t vaddr, uint64_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = find_containing(s, vaddr);
    if (it == s.buffers.end()) return -EINVAL;
    // Past the buffer's end, measured from vaddr: a size that wraps past 2^64
    // would otherwise end inside the buffer.
    if (size > it->first + it->second.map_size - vaddr) return -EINVAL;
    return 0;
}

kxmem_stub_call call_by_name(const std::string& name, bool& ok) {
    static const std::pair<const char*, kxmem_stub_call> names[] = {
        {"module_open", KXMEM_CALL_MODULE_OPEN}, {"module_close", KXMEM_CALL_MODULE_CLOSE},
        {"alloc", KXMEM_CALL_ALLOC},             {"free", KXMEM_CALL_FREE},
        {"flush", KXMEM_CALL_FLUSH},             {"invalidate", KXMEM_CALL_INVALIDATE},
        {"get_buf", KXMEM_CALL_GET_BUF},         {"import", KXMEM_CALL_IMPORT},
    };
    for (const auto& [n, c] : names) {
        if (name == n) {
            ok = true;
            return c;
        }
    }
    ok = false;
    return KXMEM_CALL_COUNT;
}

// Presets failures from KXMEM_STUB_FAIL, so that calls made while a
// process loads its libraries can be made to fail too.
__attribute__((constructor)) void load_presets() {
    const char* env = std::getenv("KXMEM_STUB_FAIL");
    if (env == nullptr) return;
    std::string list(env);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            bool ok = false;
            kxmem_stub_call c = call_by_name(item.substr(0, eq), ok);
            if (ok) state().fail[c].store(static_cast<int32_t>(std::strtol(item.c_str() + eq + 1, nullptr, 10)));
        }
        pos = end + 1;
    }
}

}  // namespace

extern "C" {

int32_t kx_mem_module_open(void) {
    if (int32_t r = enter(KXMEM_CALL_MODULE_OPEN)) return r;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.open_count;
    return 0;
}

int32_t kx_mem_module_close(void) {
    if (int32_t r = enter(KXMEM_CALL_MODULE_CLOSE)) return r;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.open_count == 0) return -EBADF;
    --s.open_count;
    return 0;
}

int32_t kx_mem_alloc_com_buf(uint64_t size, mem_usage_t flags, kx_mem_common_buf_t* buf) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.last_flags = flags;
        s.last_size = size;
    }
    if (int32_t r = enter(KXMEM_CALL_ALLOC)) return r;
    if (buf == nullptr || size == 0) return -EINVAL;
    uint64_t map_size = round_up(size);
    uint64_t id = 0;
    uint64_t phys = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        id = s.next_id++;
        phys = phys_base() + s.next_phys_offset;
        s.next_phys_offset += map_size;
    }
    int fd = memfd_create(buffer_name(id, phys).c_str(), MFD_CLOEXEC);
    if (fd < 0) return -errno;
    if (ftruncate(fd, static_cast<off_t>(map_size)) != 0) {
        int e = errno;
        close(fd);
        return -e;
    }
    void* p = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        int e = errno;
        close(fd);
        return -e;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    Buffer b;
    b.size = size;
    b.map_size = map_size;
    b.fd = fd;
    b.id = id;
    b.owner_pid = getpid();
    b.owner_fd = fd;
    b.phys = phys;
    uint64_t vaddr = reinterpret_cast<uint64_t>(p);
    s.buffers[vaddr] = b;
    describe(vaddr, b, buf);
    return 0;
}

int32_t kx_mem_free_buf_with_vaddr(uint64_t vaddr) {
    if (int32_t r = enter(KXMEM_CALL_FREE)) return r;
    State& s = state();
    Buffer b;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.buffers.find(vaddr);
        if (it == s.buffers.end()) return -EINVAL;
        b = it->second;
        s.buffers.erase(it);
    }
    munmap(reinterpret_cast<void*>(vaddr), b.map_size);
    close(b.fd);
    return 0;
}

int32_t kx_mem_flush_buf_with_vaddr(uint64_t vaddr, uint64_t size) {
    if (int32_t r = enter(KXMEM_CALL_FLUSH)) return r;
    return check_range(vaddr, size);
}

int32_t kx_mem_invalidate_buf_with_vaddr(uint64_t vaddr, uint64_t size) {
    if (int32_t r = enter(KXMEM_CALL_INVALIDATE)) return r;
    return check_range(vaddr, size);
}

int32_t kx_mem_get_buf_type_and_buf_with_vaddr(uint64_t vaddr, int32_t* type, kx_mem_common_buf_t* buf,
                                               uint64_t* offset) {
    if (int32_t r = enter(KXMEM_CALL_GET_BUF)) return r;
    if (buf == nullptr) return -EINVAL;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = find_containing(s, vaddr);
    if (it == s.buffers.end()) return -EINVAL;
    describe(it->first, it->second, buf);
    buf->offset = vaddr - it->first;
    if (offset != nullptr) *offset = buf->offset;
    if (type != nullptr) *type = it->second.imported ? 1 : 0;
    return 0;
}

int32_t kx_mem_import_com_buf(const kx_mem_common_buf_t* buf, kx_mem_common_buf_t* imported) {
    if (int32_t r = enter(KXMEM_CALL_IMPORT)) return r;
    if (buf == nullptr || imported == nullptr || buf->size == 0 || buf->offset >= buf->size) return -EINVAL;
    Handle h;
    std::memcpy(&h, buf->handle, sizeof(h));
    if (h.pid <= 0 || h.fd < 0) return -EINVAL;
    uint64_t phys = 0;
    int fd = open_exported(h, phys);
    if (fd < 0) return fd;
    uint64_t map_size = round_up(buf->size);
    struct stat info {};
    if (map_size < buf->size || fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < map_size) {
        close(fd);
        return -EINVAL;
    }
    void* p = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        int e = errno;
        close(fd);
        return -e;
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Buffer b;
    b.size = buf->size;
    b.map_size = map_size;
    b.fd = fd;
    b.id = h.id;
    b.owner_pid = h.pid;
    b.owner_fd = h.fd;
    b.phys = phys;
    b.imported = true;
    uint64_t vaddr = reinterpret_cast<uint64_t>(p);
    s.buffers[vaddr] = b;
    describe(vaddr, b, imported);
    imported->offset = buf->offset;
    return 0;
}

void kxmem_stub_fail(kxmem_stub_call call, int32_t result) {
    if (call < 0 || call >= KXMEM_CALL_COUNT) return;
    state().fail[call].store(result);
}

void kxmem_stub_reset(void) {
    State& s = state();
    for (auto& f : s.fail) f.store(0);
    for (auto& c : s.calls) c.store(0);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.last_flags = 0;
    s.last_size = 0;
}

uint64_t kxmem_stub_calls(kxmem_stub_call call) {
    if (call < 0 || call >= KXMEM_CALL_COUNT) return 0;
    return state().calls[call].load();
}

mem_usage_t kxmem_stub_last_alloc_flags(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last_flags;
}

uint64_t kxmem_stub_last_alloc_size(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last_size;
}

uint64_t kxmem_stub_live_buffers(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.buffers.size();
}

int32_t kxmem_stub_open_count(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.open_count;
}

}  // extern "C"
