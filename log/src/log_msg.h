// One log record: its description, its text area and its profiling stamps,
// the header of a fixed-size record block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

#include "log_level.h"

// The functions a caller's record runs through start on a cache line of
// their own: where their code falls in the lines would otherwise move with
// every change elsewhere in the library, and the record's time with it
// (some 5% between two builds of the same path).
#define VNLOG_RECORD_PATH __attribute__((aligned(64)))

namespace vantor::vnlog {

struct LogInfo {
    const char* app_name;
    size_t pid;
    const char* module_name;
    int64_t count;
    int64_t mono_ts;
    size_t tid;
    LogLevel level;
    int64_t system_ts;
    struct tm system_tm;
    int32_t file_line;
    bool binary_log;
    bool un_buffered;
    char file_name[32];
    bool do_exit;
    // A flush marker's record (SendFlushMarker): written as any, but never
    // counted among a sink's lost records, which a host counts against its
    // own. In the padding before the next field: the layout plug-ins read
    // stays as it was.
    bool flush_marker;
    int64_t bind_sink_id;
    uint64_t module_id;
};

// The layout plug-ins built against earlier versions read (x86-64 and
// AArch64, LP64): the flag above took padding, nothing moved.
static_assert(sizeof(void*) != 8 || (offsetof(LogInfo, bind_sink_id) == 160 &&
                                     offsetof(LogInfo, module_id) == 168 && sizeof(LogInfo) == 176),
              "LogInfo's layout is the plug-ins'");

struct LogBuf {
    char* header_addr;
    char* tail_addr;
    char* payload_addr;
    int32_t header_size;
    int32_t payload_size;
    char* start_addr;
    char* end_addr;
};

struct LogProf {
    int64_t log_started_ts;
    int64_t msg_created_ts;
    int64_t msg_enqueue_start_ts;
    int64_t msg_enqueue_done_ts;
    int64_t msg_dequeue_start_ts;
    int64_t msg_dequeue_done_ts;
    int64_t msg_done_ts;
};

// The sinks a record goes to, as they stood when it was logged, a bit a sink
// by its place in the sink list: those asked on, and those whose white list
// held its module. A record made elsewhere (carried false) goes to the sinks
// as they stand.
struct LogSinks {
    uint64_t asked_on;
    uint64_t listing;
    bool carried;
};

struct LogMsg {
    LogInfo log_info;
    LogBuf log_buf;
    LogProf log_prof;
    // After what plug-ins read, which stays where it was.
    LogSinks sinks;
};

using LogMsgDeleter = std::function<void(LogMsg*)>;
using LogMsgPtr = std::unique_ptr<LogMsg, LogMsgDeleter>;

struct LogStats {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> saved{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<int64_t> saved_bytes{0};

    LogStats() = default;
    LogStats(const LogStats& other) { *this = other; }
    LogStats& operator=(const LogStats& other) {
        received.store(other.received.load(std::memory_order_acquire), std::memory_order_release);
        saved.store(other.saved.load(std::memory_order_acquire), std::memory_order_release);
        dropped.store(other.dropped.load(std::memory_order_acquire), std::memory_order_release);
        saved_bytes.store(other.saved_bytes.load(std::memory_order_acquire),
                          std::memory_order_release);
        return *this;
    }
};

// Asks the cache for the lines of a record block that the next owner is about
// to touch: its description and the start of its text. Blocks move between
// the logging threads and the dispatcher for every record, so these lines are
// usually in another core's cache; fetching them a record ahead hides that.
// On x86 the hints are written as instructions of their own: the compiler
// drops some of its built-in prefetches, and it has no write hint for the
// baseline instruction set (prefetchw runs as a no-op where unsupported).
template <bool ForWrite>
inline void PrefetchLine(const char* p) {
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (ForWrite) {
        asm volatile("prefetchw %0" : : "m"(*p));
    } else {
        asm volatile("prefetcht0 %0" : : "m"(*p));
    }
#else
    __builtin_prefetch(p, ForWrite ? 1 : 0);
#endif
}

template <bool ForWrite>
inline void PrefetchRecordBlock(const void* block) {
    if (block == nullptr) return;
    const char* p = static_cast<const char*>(block);
    constexpr size_t kBytes = sizeof(LogMsg) + 16 + 128;
    for (size_t offset = 0; offset < kBytes; offset += 64) PrefetchLine<ForWrite>(p + offset);
    // The dispatcher stamps the profiling part of every record it takes.
    if constexpr (!ForWrite) PrefetchLine<true>(p + offsetof(LogMsg, log_prof));
}

// A bounded stack of free record blocks of one size. Aligned to a line of its
// own: the shared store is taken for every record handed back.
struct alignas(64) BlockStore {
    std::mutex mutex;
    char** items = nullptr;
    int32_t top = -1;
    int32_t block_size = 0;
    int32_t capacity = 0;
    bool closed = false;
    // Made in a page of its own (MakeInPage), not by the C library.
    bool in_page = false;

    BlockStore(int32_t block_size, int32_t capacity);
    ~BlockStore();
    // A store and its stack in one mapped page, made without the C library's
    // allocator, whose lock a child made without the fork handlers may find
    // copied held by a thread it lacks; null where no page is had.
    static BlockStore* MakeInPage(int32_t block_size, int32_t capacity);
    // Destroys a store made either way.
    static void Destroy(BlockStore* store);
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    // Without locking; callers lock where the store is shared.
    bool Push(char* block) {
        if (closed || Full()) return false;
        items[++top] = block;
        return true;
    }
    char* Pop() { return closed || Empty() ? nullptr : items[top--]; }
    // The block Pop would return next, left in place; null when empty.
    char* Peek() const { return closed || Empty() ? nullptr : items[top]; }
    bool Empty() const { return top < 0; }
    bool Full() const { return top + 1 >= capacity; }
    void Close();
};

// Where the two lengths of a binary record lie: every binary payload starts
// with its description text and a NUL (an empty description is just the NUL),
// then the caller's length and the stored length, both 32-bit big-endian.
struct BinaryPayload {
    const char* description;  // NUL-terminated, inside the record
    int32_t requested_length;
    int32_t stored_length;
    const uint8_t* data;
};
bool ReadBinaryPayload(const LogMsg& msg, BinaryPayload& out);

}  // namespace vantor::vnlog
