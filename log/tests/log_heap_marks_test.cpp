// The exported calls' own use of the heap. The C library's fork takes its
// allocator's lock after the fork's prepare handlers, the library's among
// them, have taken the library's locks: a signal handler's record that lands
// inside an allocation or a free of a call's, on its thread, would wait for
// the library's locks while another thread's fork waits for the allocator's,
// which the interrupted thread holds. So every block a call takes from the
// heap or gives back is taken where such a record is refused and counted.
// Each row of exported_calls.def is looked at two ways: its calls' heap uses,
// each told whether a handler's record there would be refused; and a host
// whose handler logs inside each heap use of the call (the program's own
// allocator holds a lock that the host's fork takes after the library's,
// as the C library's does) while a thread of its own forks. The program
// reads the symbols the shared library exports and fails on one that has
// no row.
#include <gtest/gtest.h>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "core_test_support.h"
#include "logger.h"
#include "soak.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

// ---------------------------------------------------------------------------
// The program's allocator: the C library's (or a sanitizer's), each use
// looked at first while the thread is inside one of the exported calls.

// The allocator's functions run before the thread sanitizer's runtime has
// started (the dynamic loader allocates as it starts it): none of them is
// instrumented.
#define NOT_INSTRUMENTED __attribute__((no_sanitize_thread))

namespace heap_look {

// How deep the thread is inside the exported calls the test makes.
thread_local int inside_call = 0;
// Set while a use is looked at: what the look does itself is not looked at.
thread_local bool looking = false;

// Uses where a handler's record would have been taken, and where the first
// of them was made.
std::atomic<long> unmarked{0};
constexpr int kFrames = 24;
void* first_frames[kFrames];
std::atomic<int> first_frame_count{0};

// The host's window (see AHandlersRecordInsideEachHeapUse): while set, each
// use inside a call holds heap_lock, as the C library's allocator holds an
// arena's lock, and a signal handler runs there.
std::atomic<bool> widen{false};
void Widen();

NOT_INSTRUMENTED void Look() {
    if (inside_call == 0 || looking) return;
    looking = true;
    if (!vantor::vnlog::Logger::RecordsRefusedOnThisThread() &&
        unmarked.fetch_add(1, std::memory_order_relaxed) == 0)
        first_frame_count.store(backtrace(first_frames, kFrames), std::memory_order_relaxed);
    if (widen.load(std::memory_order_relaxed)) Widen();
    looking = false;
}

}  // namespace heap_look

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
// A sanitizer's allocator, where one runs.
void* __interceptor_malloc(size_t size) __attribute__((weak));
void* __interceptor_calloc(size_t count, size_t size) __attribute__((weak));
void* __interceptor_realloc(void* block, size_t size) __attribute__((weak));
void __interceptor_free(void* block) __attribute__((weak));
int __interceptor_posix_memalign(void** block, size_t alignment, size_t size) __attribute__((weak));
void* __interceptor_aligned_alloc(size_t alignment, size_t size) __attribute__((weak));
void* __interceptor_memalign(size_t alignment, size_t size) __attribute__((weak));

NOT_INSTRUMENTED void* malloc(size_t size) {
    heap_look::Look();
    return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}
NOT_INSTRUMENTED void* calloc(size_t count, size_t size) {
    heap_look::Look();
    return __interceptor_calloc != nullptr ? __interceptor_calloc(count, size)
                                           : __libc_calloc(count, size);
}
NOT_INSTRUMENTED void* realloc(void* block, size_t size) {
    heap_look::Look();
    return __interceptor_realloc != nullptr ? __interceptor_realloc(block, size)
                                            : __libc_realloc(block, size);
}
NOT_INSTRUMENTED void free(void* block) {
    if (block == nullptr) return;
    heap_look::Look();
    if (__interceptor_free != nullptr)
        __interceptor_free(block);
    else
        __libc_free(block);
}
NOT_INSTRUMENTED int posix_memalign(void** block, size_t alignment, size_t size) {
    heap_look::Look();
    if (__interceptor_posix_memalign != nullptr)
        return __interceptor_posix_memalign(block, alignment, size);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* made = __libc_memalign(alignment, size);
    if (made == nullptr) return ENOMEM;
    *block = made;
    return 0;
}
NOT_INSTRUMENTED void* aligned_alloc(size_t alignment, size_t size) {
    heap_look::Look();
    return __interceptor_aligned_alloc != nullptr ? __interceptor_aligned_alloc(alignment, size)
                                                  : __libc_memalign(alignment, size);
}
NOT_INSTRUMENTED void* memalign(size_t alignment, size_t size) {
    heap_look::Look();
    return __interceptor_memalign != nullptr ? __interceptor_memalign(alignment, size)
                                             : __libc_memalign(alignment, size);
}
}  // extern "C"

// The C++ allocations through the same functions, so that a sanitizer's
// own operators do not go round them.
NOT_INSTRUMENTED void* operator new(size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
NOT_INSTRUMENTED void* operator new[](size_t size) {
    return ::operator new(size);
}
NOT_INSTRUMENTED void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
NOT_INSTRUMENTED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
NOT_INSTRUMENTED void* operator new(size_t size, std::align_val_t alignment) {
    void* block = nullptr;
    if (posix_memalign(&block, std::max(static_cast<size_t>(alignment), sizeof(void*)),
                       size == 0 ? 1 : size) == 0)
        return block;
    throw std::bad_alloc();
}
NOT_INSTRUMENTED void* operator new[](size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}
NOT_INSTRUMENTED void operator delete(void* block) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete[](void* block) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete(void* block, size_t, std::align_val_t) noexcept {
    std::free(block);
}
NOT_INSTRUMENTED void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    std::free(block);
}

namespace {

namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::TempDir;
using vantor::vnlog::VantorLog;
using wrapper::VantorLogWrapper;

constexpr const char* kModule = "HEAPMARK";
constexpr const char* kHandlerModule = "HEAPMARKH";

// An exported call made by the test: its heap uses are looked at.
template <typename Call>
auto Exported(Call&& call) {
    struct Inside {
        Inside() { ++heap_look::inside_call; }
        ~Inside() { --heap_look::inside_call; }
    } inside;
    return call();
}

// What a row's calls work with, made before they start, so that the calls'
// uses of the heap are theirs alone; i counts the calls made.
struct CallState {
    long i = 0;
    std::string log_path;
    std::string bad_path;
    std::string file = "file";
    std::string console = "console";
    std::string unknown = "no_such_sink";
    std::string good_pattern = "[%P]";
    std::string bad_pattern = "[%";
    std::string long_text = std::string(3000, 'x');
    std::string text = "a text";
    std::string path = std::string(256, ' ');
    uint64_t size = 0;
    uint32_t rotate = 0;
    char module[32] = {};
    uint8_t bytes[5000] = {};
};

// A module not seen before, named without the heap: the library makes its
// logger (up to the table's last module; past it each is refused).
const char* NewModule(CallState& state, const char* prefix) {
    std::snprintf(state.module, sizeof(state.module), "%s%ld", prefix, state.i);
    return state.module;
}

// The module a record call names: every fifth call one not seen before.
struct Module {
    const char* name;
    uint64_t id;
};
Module RecordsModule(CallState& state, const char* prefix) {
    const char* name = state.i % 5 == 4 ? NewModule(state, prefix) : kModule;
    return {name, wrapper::detail::ModuleIdHash(name)};
}

#define EXPORTED_CALL(id, symbol) void Call##id(CallState& state);
#include "exported_calls.def"
#undef EXPORTED_CALL

VantorLogWrapper* Log() {
    return VantorLogWrapper::Instance();
}

void CallInstance(CallState&) {
    Exported([] { return VantorLogWrapper::Instance(); });
}

void CallSetLogLevel(CallState& state) {
    // A new module every fourth call, a level the logger refuses every
    // seventh, one module's level switched otherwise.
    const char* module = state.i % 4 == 0 ? NewModule(state, "L") : kModule;
    const wrapper::LogLevel level = state.i % 7 == 0   ? static_cast<wrapper::LogLevel>(9)
                                    : state.i % 2 == 0 ? wrapper::log_info
                                                       : wrapper::log_debug;
    Exported([&] { return Log()->SetLogLevel(module, level); });
}

void CallGetLogLevel(CallState& state) {
    const char* module = state.i % 3 == 0 ? NewModule(state, "G") : kModule;
    Exported([&] { return Log()->GetLogLevel(module); });
}

void CallSetLogPrefixFormat(CallState& state) {
    // Every other pattern refused, its reason reported.
    const std::string& pattern = state.i % 2 == 0 ? state.good_pattern : state.bad_pattern;
    Exported([&] { return Log()->SetLogPrefixFormat(pattern); });
}

void CallGetLogPrefixFormat(CallState&) {
    const std::string pattern = Exported([] { return Log()->GetLogPrefixFormat(); });
}

void CallSetFileSinkConfig(CallState& state) {
    // The sink's file, then each refusal: a name with a blank, a size and a
    // rotation beyond the limits, a sink that is no file sink, none at all.
    const long i = state.i;
    Exported([&] {
        switch (i % 6) {
            case 0:
                return Log()->SetFileSinkConfig(state.log_path, 16, 2, nullptr, true);
            case 1:
                return Log()->SetFileSinkConfig(state.bad_path, 16, 2, nullptr, true);
            case 2:
                return Log()->SetFileSinkConfig(state.log_path, 8193, 2, nullptr, true);
            case 3:
                return Log()->SetFileSinkConfig(state.log_path, 16, 0, nullptr, true);
            case 4:
                return Log()->SetFileSinkConfig(state.log_path, 16, 2, "console", true);
            default:
                return Log()->SetFileSinkConfig(state.log_path, 16, 2, "no_such_sink", true);
        }
    });
}

void CallGetFileSinkConfig(CallState& state) {
    const char* sink = state.i % 3 == 0 ? nullptr : state.i % 3 == 1 ? "console" : "no_such_sink";
    Exported([&] { return Log()->GetFileSinkConfig(state.path, state.size, state.rotate, sink); });
}

void CallToggleSinkEnable(CallState& state) {
    // The file sink off and on in turn, now and then an unknown sink.
    const bool unknown = state.i % 5 == 4;
    const std::string& sink = unknown ? state.unknown : state.file;
    const bool on = state.i % 2 != 0;
    Exported([&] { return Log()->ToggleSinkEnable(sink, on); });
}

void CallIsSinkEnabled(CallState& state) {
    const std::string& sink = state.i % 2 == 0 ? state.file : state.unknown;
    Exported([&] { return Log()->IsSinkEnabled(sink); });
}

void CallSendFlushMarker(CallState&) {
    Exported([] {
        Log()->SendFlushMarker(__FILE__, __LINE__);
        return true;
    });
}

void CallSetUnbufferedLevel(CallState& state) {
    const wrapper::LogLevel level = state.i % 3 == 0   ? static_cast<wrapper::LogLevel>(9)
                                    : state.i % 3 == 1 ? wrapper::log_critical
                                                       : wrapper::log_never;
    Exported([&] {
        Log()->SetUnbufferedLevel(level);
        return true;
    });
}

// A refusal with a message (the file name's blank) or without one, or no
// error at all, left for the call that reads it.
void LeaveAnError(CallState& state) {
    if (state.i % 3 == 0) Log()->SetFileSinkConfig(state.bad_path, 16, 2, nullptr, true);
    if (state.i % 3 == 1) Log()->ToggleSinkEnable(state.unknown, true);
    if (state.i % 3 == 2) Log()->IsSinkEnabled(state.file);
}

void CallGetErrorMsg(CallState& state) {
    LeaveAnError(state);
    const std::string text = Exported([] { return Log()->GetErrorMsg(); });
}

void CallGetErrorNo(CallState& state) {
    LeaveAnError(state);
    Exported([] { return Log()->GetErrorNo(); });
}

void CallSetMaxPayloadSize(CallState& state) {
    // Once the core is made a size larger than its blocks is refused, with
    // what they hold; a smaller one is taken; none below 1.
    const int bytes = state.i % 3 == 0 ? 1 << 20 : state.i % 3 == 1 ? 1024 : 0;
    Exported([&] { return VantorLogWrapper::SetMaxPayloadSize(bytes); });
}

void Callget_module_id(CallState& state) {
    const char* module = NewModule(state, "M");
    Exported([&] { return wrapper::detail::get_module_id(module); });
}

void CallLogLevelEnabled(CallState& state) {
    // A new module each call, past the table's last one in the end.
    const char* module = state.i % 2 == 0 ? NewModule(state, "E") : kModule;
    const uint64_t id = wrapper::detail::ModuleIdHash(module);
    Exported([&] { return wrapper::detail::LogLevelEnabled(module, id, wrapper::log_err); });
}

void CallLogFmtImpl(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const bool fresh = i % 7 == 6;
    const char* module = fresh ? NewModule(state, "F") : kModule;
    const uint64_t id = detail::ModuleIdHash(module);
    // A format that needs more fields than it is given, checked as it runs.
    auto fields = fmt::make_format_args(i);
    Exported([&] {
        switch (i % 7) {
            case 0:
                return detail::LogFmt(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "{} {}",
                                      i, -i);
            case 1:
                return detail::LogFmt(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "{} {}",
                                      "text", state.text);
            case 2:
                return detail::LogFmt(module, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                      "{:.3f} {:x}", 1.5 * static_cast<double>(i), i);
            case 3:
                return detail::LogFmt(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "{}",
                                      state.long_text);
            case 4:
                return detail::LogFmtImpl(module, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                          "{} {}", fmt::format_args(fields));
            case 5:
                return detail::LogFmt(module, id, wrapper::log_err, __FILE__, __LINE__, 0,
                                      "error {}", i);
            default:
                return detail::LogFmt(module, id, wrapper::log_err, __FILE__, __LINE__, 1,
                                      "fresh {}", i);
        }
    });
}

void CallLogPrintfC(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const auto [module, id] = RecordsModule(state, "P");
    const char* text = state.long_text.c_str();
    Exported([&] {
        if (i % 5 == 1)
            return detail::LogPrintfC(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "%s",
                                      text);
        if (i % 5 == 2)
            return detail::LogPrintfC(module, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                      "%.3f %s", 1.5, "x");
        return detail::LogPrintfC(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "%ld %s", i,
                                  "x");
    });
}

void CallLogPrintfImpl(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const auto [module, id] = RecordsModule(state, "Q");
    const char* text = state.long_text.c_str();
    Exported([&] {
        switch (i % 5) {
            // Longer than the record holds: the text that fits is logged.
            case 1:
                return detail::LogPrintf(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "%s",
                                         text);
            // A format its field does not match: refused, reported.
            case 2:
                return detail::LogPrintf(module, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                         "%d %", 1);
            case 3:
                return detail::LogPrintf(module, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                         "%.2f", 2.5);
            default:
                return detail::LogPrintf(module, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                         "%ld", i);
        }
    });
}

void CallLogBinary(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const auto [module, id] = RecordsModule(state, "B");
    // Four bytes, more than a record holds, and no bytes at all (refused).
    const int length = i % 5 == 1 ? static_cast<int>(sizeof(state.bytes)) : 4;
    const uint8_t* data = i % 5 == 2 ? nullptr : state.bytes;
    Exported([&] {
        return detail::LogBinary(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "bytes",
                                 data, length);
    });
}

void CallStreamLogWrapper(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const auto [module, id] = RecordsModule(state, "S");
    // The record's object made and freed, its text past its room at times.
    Exported([&] {
        detail::StreamLogWrapper record(module, id, wrapper::log_info, __FILE__, __LINE__, 1);
        record.stream() << "record " << i;
        if (i % 5 == 1) record.stream() << state.long_text;
        return true;
    });
}

struct CallRow {
    const char* id;
    const char* symbol;
    void (*call)(CallState&);
};

void PrintTo(const CallRow& row, std::ostream* out) {
    *out << row.id;
}

const CallRow kCalls[] = {
#define EXPORTED_CALL(id, symbol) {#id, symbol, &Call##id},
#include "exported_calls.def"
#undef EXPORTED_CALL
};

// The defined symbols of the dynamic symbol table of the shared library at
// path; "" in error, or what is wrong with the file.
std::vector<std::string> ExportedSymbols(const std::string& path, std::string& error) {
    std::vector<std::string> symbols;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    // Whether count entries of size bytes from offset lie within the file.
    auto within = [&file](uint64_t offset, uint64_t count, uint64_t size) {
        if (size != 0 && count > UINT64_MAX / size) return false;
        const uint64_t bytes = count * size;
        return offset <= file.size() && bytes <= file.size() - offset;
    };
    Elf64_Ehdr header{};
    if (!within(0, 1, sizeof(header))) {
        error = path + " is too short for an ELF header";
        return symbols;
    }
    std::memcpy(&header, file.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        !within(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr))) {
        error = path + " is no 64-bit ELF file with section headers";
        return symbols;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    bool found = false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        found = true;
        if (section.sh_entsize != sizeof(Elf64_Sym) || section.sh_link >= sections.size() ||
            !within(section.sh_offset, section.sh_size / sizeof(Elf64_Sym), sizeof(Elf64_Sym))) {
            error = path + ": its dynamic symbol table lies outside the file";
            return symbols;
        }
        const Elf64_Shdr& names = sections[section.sh_link];
        if (!within(names.sh_offset, names.sh_size, 1)) {
            error = path + ": its dynamic symbols' names lie outside the file";
            return symbols;
        }
        const char* text = file.data() + names.sh_offset;
        for (uint64_t n = 1; n < section.sh_size / sizeof(Elf64_Sym); ++n) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, file.data() + section.sh_offset + n * sizeof(Elf64_Sym),
                        sizeof(symbol));
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined ones are the library's needs; absolute ones its
            // version's name.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
            if (symbol.st_name >= names.sh_size) {
                error = path + ": a symbol's name lies outside its table";
                return symbols;
            }
            const char* name = text + symbol.st_name;
            symbols.emplace_back(name, strnlen(name, names.sh_size - symbol.st_name));
        }
    }
    if (!found) error = path + " has no dynamic symbol table";
    return symbols;
}

// Every symbol the shared library exports is a row's call, and every row's
// symbol is exported.
TEST(ExportedCalls, EachExportedSymbolIsARowsCall) {
    std::string error;
    const std::vector<std::string> exported = ExportedSymbols(VNLOG_LIBRARY_PATH, error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(exported.empty());
    for (const std::string& symbol : exported) {
        const bool called = std::any_of(std::begin(kCalls), std::end(kCalls),
                                        [&](const CallRow& row) { return symbol == row.symbol; });
        EXPECT_TRUE(called) << symbol << " is exported and no row of exported_calls.def calls it";
    }
    for (const CallRow& row : kCalls)
        EXPECT_NE(std::find(exported.begin(), exported.end(), row.symbol), exported.end())
            << row.id << "'s symbol " << row.symbol << " is not exported";
}

// The library as the calls find it: its file sink on in dir, the console
// off, the modules of the test's records set, and its dispatcher running.
bool StartTheLibrary(const TempDir& dir, CallState& state) {
    state.log_path = dir.File("app.log");
    state.bad_path = dir.File("a b.log");
    VantorLogWrapper* log = Log();
    log->SetLogLevel(kModule, wrapper::log_info);
    log->SetLogLevel(kHandlerModule, wrapper::log_info);
    if (!log_test::ChildsOwnFileSink(log, state.log_path, 16)) return false;
    VNLOG_FMT(kModule, wrapper::log_info, "started {}", 1);
    Log()->SendFlushMarker(__FILE__, __LINE__);
    return true;
}

// The frames of the first use where a record is taken, from the allocator
// to the exported call.
std::string FirstUnmarkedUse(const CallRow& row) {
    const int count = heap_look::first_frame_count.load();
    char** names = backtrace_symbols(heap_look::first_frames, count);
    std::string where;
    for (int i = 0; i < count && names != nullptr; ++i) {
        where += std::string("\n  ") + names[i];
        if (std::strstr(names[i], row.symbol) != nullptr) break;
    }
    std::free(names);
    return where;
}

class HeapMarks : public ::testing::TestWithParam<CallRow> {};

// The row's call made again and again, its arguments in turn (refusals
// among them, and new modules past the table's last one): every block the
// thread takes from the heap inside it or gives back is taken or given where
// a signal handler's record is refused.
TEST_P(HeapMarks, EachHeapUseOfTheCallIsWhereAHandlersRecordIsRefused) {
    const CallRow row = GetParam();
    constexpr long kCallsMade = 400;
    constexpr long kOnANewThread = 50;
    const std::string wrong = log_test::RunInChildProcess([&row] {
        TempDir dir;
        log_test::CapturedFd captured(2, dir.File("err"));
        CallState state;
        if (!StartTheLibrary(dir, state)) return std::string("the library did not start");
        void* warm[1];
        backtrace(warm, 1);  // loads the unwinder now, not inside a look
        long first = -1;
        for (; state.i < kCallsMade; ++state.i) {
            const long before = heap_look::unmarked.load();
            // Now and then a thread's first call.
            if (state.i % kOnANewThread == 0)
                std::thread([&] { row.call(state); }).join();
            else
                row.call(state);
            if (heap_look::unmarked.load() > before && first < 0) first = state.i;
        }
        const long unmarked = heap_look::unmarked.load();
        if (unmarked == 0) return std::string();
        return std::to_string(unmarked) + " of the heap's uses in " + std::to_string(kCallsMade) +
               " calls where a handler's record is taken, the first in call " +
               std::to_string(first) + ", made at:" + FirstUnmarkedUse(row);
    });
    EXPECT_TRUE(wrong.empty()) << row.id << ": " << wrong;
}

}  // namespace

// ---------------------------------------------------------------------------
// The host: the allocator's lock held across each heap use of the call, a
// signal handler's record inside it, and the host's fork waiting for that
// lock after the library's prepare handler took the library's locks.

namespace heap_look {

// The program allocator's lock, as the C library's fork takes an arena's:
// by the host's own prepare handler, registered before the library's and so
// run after it.
pthread_mutex_t heap_lock = PTHREAD_MUTEX_INITIALIZER;
// Set by that handler while it waits for the lock.
std::atomic<bool> fork_waits_for_heap{false};
// Posted as a window opens: the forking thread forks at once.
sem_t fork_now;
// How long a window waits for a fork to come to the lock: one that does
// not come in time is held by a lock of the library's the call holds.
std::atomic<long> window_bound_us{5000};
std::atomic<long> windows{0};
std::atomic<long> windows_met_by_a_fork{0};

int64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void Widen() {
    pthread_mutex_lock(&heap_lock);
    sem_post(&fork_now);
    const int64_t start = NowUs();
    while (!fork_waits_for_heap.load() && NowUs() - start < window_bound_us.load()) {
        const timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
    windows.fetch_add(1);
    if (fork_waits_for_heap.load()) windows_met_by_a_fork.fetch_add(1);
    // The handler runs here, inside the use, the lock held.
    pthread_kill(pthread_self(), SIGALRM);
    pthread_mutex_unlock(&heap_lock);
}

void TakeHeapForFork() {
    fork_waits_for_heap.store(true);
    pthread_mutex_lock(&heap_lock);
    fork_waits_for_heap.store(false);
}

void GiveHeapBackAfterFork() {
    pthread_mutex_unlock(&heap_lock);
}

}  // namespace heap_look

namespace {

// The handler's records, of a module set before.
std::atomic<long> handler_records{0};
void HandlerLogs(int) {
    const int saved = errno;
    VNLOG_FMT(kHandlerModule, wrapper::log_info, "handler record {}",
              handler_records.fetch_add(1, std::memory_order_relaxed));
    errno = saved;
}

// How long the host makes the row's calls, and how many windows it opens
// at the most: a window the fork cannot come to costs its whole bound.
constexpr auto kCallingFor = std::chrono::milliseconds(kx_test::kSanitizedBuild ? 3000 : 1500);
constexpr long kMostWindows = 300;
constexpr auto kHostBound = std::chrono::seconds(kx_test::kSanitizedBuild ? 90 : 30);
constexpr const char* kRefusedLine =
    " records made inside a record of their thread's own were lost";

// What the host saw, written to the test before its exit.
struct HostReport {
    long calls = 0;
    long windows = 0;
    long met = 0;
    long forks = 0;
    long made = 0;
    long saved = 0;
    long dropped = 0;
};

// The host: the row's calls on the main thread, every heap use of theirs a
// window with the handler's record inside, beside two threads that log and
// one that forks every half millisecond (at once when a window opens), every
// signal blocked on it. It reports and exits with 0.
[[noreturn]] void Host(const CallRow& row, const TempDir& dir, int report) {
    // Before the library's: run after its prepare handler, as the C
    // library's fork takes its allocator's lock after every handler.
    pthread_atfork(&heap_look::TakeHeapForFork, &heap_look::GiveHeapBackAfterFork,
                   &heap_look::GiveHeapBackAfterFork);
    sem_init(&heap_look::fork_now, 0, 0);
    if (kx_test::kSanitizedBuild) heap_look::window_bound_us.store(20000);
    CallState state;
    if (!StartTheLibrary(dir, state)) std::exit(3);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> forks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&stop, t] {
            for (long n = 0; !stop.load(std::memory_order_relaxed); ++n)
                VNLOG_FMT(kModule, wrapper::log_info, "logger {} record {}", t, n);
        });
    threads.emplace_back([&stop, &forks] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        while (!stop.load()) {
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 500000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000;
            }
            sem_timedwait(&heap_look::fork_now, &until);
            const pid_t pid = ::fork();
            if (pid == 0) ::_exit(0);
            if (pid < 0) continue;
            forks.fetch_add(1);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    });
    struct sigaction action {};
    action.sa_handler = &HandlerLogs;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    HostReport said;
    const auto until = std::chrono::steady_clock::now() + kCallingFor;
    heap_look::widen.store(true);
    for (; std::chrono::steady_clock::now() < until && heap_look::windows.load() < kMostWindows;
         ++state.i)
        row.call(state);
    heap_look::widen.store(false);
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    said.calls = state.i;
    said.windows = heap_look::windows.load();
    said.met = heap_look::windows_met_by_a_fork.load();
    said.forks = forks.load();
    said.made = handler_records.load();
    vantor::vnlog::LogStats stats;
    if (VantorLog::Instance()->GetLogStats(kHandlerModule, stats)) {
        said.saved = static_cast<long>(stats.saved.load());
        said.dropped = static_cast<long>(stats.dropped.load());
    }
    [[maybe_unused]] ssize_t n = ::write(report, &said, sizeof(said));
    std::exit(0);
}

// A handler's record inside each heap use of the row's call (the window
// widened by the host's allocator, which holds its lock across the use)
// while the host's thread forks, its fork waiting for that lock once the
// library's prepare handler took the library's: the record is refused and
// told, the fork goes on, and the host ends with 0 within its bound. A host
// held past its bound has its stacks printed.
TEST_P(HeapMarks, AHandlersRecordInsideEachHeapUseBesideAnotherThreadsFork) {
    const CallRow row = GetParam();
    const TempDir dir;
    kx_test::CloseOnExecPipe report;
    ASSERT_TRUE(report.Made());
    kx_test::ChildProcess host;
    const std::string err = dir.File("err");
    ASSERT_TRUE(host.Fork([&] {
        ::close(report.read_end);
        const int file = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        ::dup2(file, 2);
        Host(row, dir, report.write_end);
        return 0;
    }));
    report.CloseWriteEnd();
    const std::optional<int> status = host.Wait(kHostBound);
    if (!status) {
        const std::string where = kx_test::WhereItWaits(host.pid());
        const std::string stacks = kx_test::StacksOf(host.pid());
        host.Kill();
        FAIL() << row.id << ": the host was held past " << kHostBound.count()
               << " s; where it waits: " << where << "\nits stacks:\n"
               << stacks;
    }
    const std::string said = log_test::ReadFile(err);
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << row.id << ": the host ended with " << kx_test::StatusText(*status)
        << "; it wrote: " << said.substr(0, 2000);
    HostReport seen;
    ASSERT_EQ(::read(report.read_end, &seen, sizeof(seen)), static_cast<ssize_t>(sizeof(seen)))
        << row.id;
    ::close(report.read_end);
    std::printf(
        "%s: %ld calls, %ld heap uses inside them (%ld met by a fork), %ld forks; "
        "the handler's %ld records: %ld taken, %ld refused\n",
        row.id, seen.calls, seen.windows, seen.met, seen.forks, seen.made, seen.saved,
        seen.dropped);
    EXPECT_EQ(seen.saved + seen.dropped, seen.made) << row.id;
    // Each refusal is told on standard error.
    EXPECT_EQ(log_test::CountsBefore(said, kRefusedLine), seen.dropped)
        << row.id << ": " << said.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(EachCall, HeapMarks, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<CallRow>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace

// ---------------------------------------------------------------------------
// A printf-style record with a field of the host's own type: the host's code
// formats that field, but every other step of the record is the library's
// (its other fields' formatting, its end at the record's room), and those
// steps' heap uses are where a handler's record is refused, as everywhere
// else in the call.

namespace hosts_field {
struct HostsValue {
    int n;
};

// A printf field's formatter takes no specs.
struct ParsesNoSpecs {
    template <typename ParseContext>
    constexpr auto parse(ParseContext& context) {
        return context.begin();
    }
};
}  // namespace hosts_field

template <>
struct fmt::printf_formatter<hosts_field::HostsValue> : hosts_field::ParsesNoSpecs {
    template <typename Context>
    auto format(const hosts_field::HostsValue& value, Context& context) const {
        // No heap of its own: only the library's steps are looked at.
        return fmt::format_to(context.out(), "host#{}", value.n);
    }
};

// The same field in a record of the {} kind.
template <>
struct fmt::formatter<hosts_field::HostsValue> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
    template <typename Context>
    auto format(const hosts_field::HostsValue& value, Context& context) const {
        return fmt::format_to(context.out(), "host#{}", value.n);
    }
};

namespace {

// What a child's calls of make(i), i = 0..count-1, saw: its heap uses
// where a handler's record is taken and where the first was made, or -1
// and what went wrong when it could not count them (the library did not
// start, the child crashed).
struct UnmarkedHeapUses {
    long count = -1;
    std::string said;
};

constexpr const char* kAnswersEnd = "|end";

template <typename Make>
UnmarkedHeapUses CountUnmarkedHeapUses(long count, Make make) {
    const std::string answer = log_test::RunInChildProcess([&] {
        TempDir dir;
        log_test::CapturedFd captured(2, dir.File("err"));
        CallState state;
        if (!StartTheLibrary(dir, state)) return std::string("the library did not start");
        void* warm[1];
        backtrace(warm, 1);
        for (long i = 0; i < count; ++i) Exported([&] { return make(state, i); });
        const int frames = heap_look::first_frame_count.load();
        char** names = backtrace_symbols(heap_look::first_frames, frames);
        std::string where;
        for (int f = 0; f < frames && names != nullptr; ++f)
            where += std::string("\n  ") + names[f];
        std::free(names);
        // The count first; the end's mark last, so that what the child's
        // end adds (a crash after the count) is seen.
        return "=" + std::to_string(heap_look::unmarked.load()) + where + kAnswersEnd;
    });
    UnmarkedHeapUses seen;
    char* end = nullptr;
    const long counted = answer.size() > 1 && answer[0] == '=' && std::isdigit(answer[1])
                             ? std::strtol(answer.c_str() + 1, &end, 10)
                             : -1;
    const std::string_view rest = end == nullptr ? std::string_view() : std::string_view(end);
    if (counted < 0 || !rest.ends_with(kAnswersEnd) || (!rest.empty() && rest[0] != '\n' &&
                                                        rest[0] != kAnswersEnd[0])) {
        seen.said = answer;
        return seen;
    }
    seen.count = counted;
    seen.said = std::string(rest.substr(0, rest.size() - std::strlen(kAnswersEnd)));
    return seen;
}

// The library's heap uses outside a mark in calls of make(i), i = 0..count-1,
// in a child; "" when there are none.
template <typename Make>
std::string UnmarkedHeapUsesIn(long count, Make make) {
    const UnmarkedHeapUses seen = CountUnmarkedHeapUses(count, make);
    if (seen.count < 0) return seen.said;
    if (seen.count == 0) return std::string();
    return std::to_string(seen.count) + " heap uses in " + std::to_string(count) +
           " calls where a handler's record is taken, the first made at:" + seen.said;
}

// The text past the record's room ends the formatting with an exception,
// made on the heap, beside a field of the host's.
TEST(HostsFieldInAPrintfRecord,
     ItsEndAtTheRecordsRoomUsesTheHeapOnlyWhereAHandlersRecordIsRefused) {
    const std::string wrong = UnmarkedHeapUsesIn(50, [](CallState& state, long i) {
        return wrapper::detail::LogPrintf(
            kModule, wrapper::detail::ModuleIdHash(kModule), wrapper::log_info, __FILE__, __LINE__,
            1, "%s %s", hosts_field::HostsValue{static_cast<int>(i)}, state.long_text.c_str());
    });
    EXPECT_TRUE(wrong.empty()) << wrong;
}

// A refused format beside a field of the host's: the refusal is an
// exception made on the heap, and its text a string.
TEST(HostsFieldInAPrintfRecord, ARefusedFormatUsesTheHeapOnlyWhereAHandlersRecordIsRefused) {
    const std::string wrong = UnmarkedHeapUsesIn(50, [](CallState&, long i) {
        return wrapper::detail::LogPrintf(kModule, wrapper::detail::ModuleIdHash(kModule),
                                          wrapper::log_info, __FILE__, __LINE__, 1, "%s %",
                                          hosts_field::HostsValue{static_cast<int>(i)});
    });
    EXPECT_TRUE(wrong.empty()) << wrong;
}

// A {}-style record with a field of the host's own type: the format's
// refusal (an exception made on the heap) beside it.
TEST(HostsFieldInAFmtRecord, ARefusedFormatUsesTheHeapOnlyWhereAHandlersRecordIsRefused) {
    const std::string wrong = UnmarkedHeapUsesIn(50, [](CallState&, long i) {
        const hosts_field::HostsValue value{static_cast<int>(i)};
        auto fields = fmt::make_format_args(value);
        return wrapper::detail::LogFmtImpl(kModule, wrapper::detail::ModuleIdHash(kModule),
                                           wrapper::log_info, __FILE__, __LINE__, 1, "{} {:d}",
                                           fmt::format_args(fields));
    });
    EXPECT_TRUE(wrong.empty()) << wrong;
}

// A double of large precision beside a field of the host's: fmt's buffer
// for its digits grows on the heap.
TEST(HostsFieldInAFmtRecord, ALargePrecisionFloatUsesTheHeapOnlyWhereAHandlersRecordIsRefused) {
    const std::string wrong = UnmarkedHeapUsesIn(50, [](CallState&, long i) {
        namespace detail = wrapper::detail;
        return detail::LogFmt(kModule, detail::ModuleIdHash(kModule), wrapper::log_info, __FILE__,
                              __LINE__, 1, "{} {:.1100f}",
                              hosts_field::HostsValue{static_cast<int>(i)},
                              1e300 + static_cast<double>(i));
    });
    EXPECT_TRUE(wrong.empty()) << wrong;
}

}  // namespace

// ---------------------------------------------------------------------------
// The same two looks over a printf-style record with a field of the host's
// own type, its text now and then past the record's room: a call the
// exported symbols name (LogPrintfImpl) with arguments the rows above never
// give it.

namespace {

void CallLogPrintfImplWithAHostsField(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const auto [module, id] = RecordsModule(state, "H");
    const char* text = i % 2 == 1 ? state.long_text.c_str() : "short";
    Exported([&] {
        return detail::LogPrintf(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "%s %s",
                                 hosts_field::HostsValue{static_cast<int>(i)}, text);
    });
}

// A {}-style record with a field of the host's own type and a double of
// large precision, whose digits fmt makes on the heap.
void CallLogFmtImplWithAHostsField(CallState& state) {
    namespace detail = wrapper::detail;
    const long i = state.i;
    const auto [module, id] = RecordsModule(state, "K");
    Exported([&] {
        return detail::LogFmt(module, id, wrapper::log_info, __FILE__, __LINE__, 1, "{} {:.1100f}",
                              hosts_field::HostsValue{static_cast<int>(i)},
                              1e300 + static_cast<double>(i));
    });
}

const CallRow kHostsFieldCalls[] = {
    {"LogPrintfImplWithAHostsField", "", &CallLogPrintfImplWithAHostsField},
    {"LogFmtImplWithAHostsField", "", &CallLogFmtImplWithAHostsField},
};

INSTANTIATE_TEST_SUITE_P(HostsField, HeapMarks, ::testing::ValuesIn(kHostsFieldCalls),
                         [](const ::testing::TestParamInfo<CallRow>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace

// ---------------------------------------------------------------------------
// A field of the host's own type still reads as fmt formats it, its specs
// parsed by the host's formatter, beside the library's fields and named
// fields, and the host's formatter's own record is taken.

namespace hosts_field {
// Formatted as an int, its specs the int's; its formatter logs first.
struct LogsAndPads {
    int n;
};
}  // namespace hosts_field

template <>
struct fmt::formatter<hosts_field::LogsAndPads> : fmt::formatter<int> {
    auto format(const hosts_field::LogsAndPads& value, fmt::format_context& context) const {
        VNLOG_FMT(kHandlerModule, ::vantor::qvx::vnlog_wrapper::log_info, "formatter of {}",
                  value.n);
        return fmt::formatter<int>::format(value.n, context);
    }
};

template <>
struct fmt::printf_formatter<hosts_field::LogsAndPads> : hosts_field::ParsesNoSpecs {
    template <typename Context>
    auto format(const hosts_field::LogsAndPads& value, Context& context) const {
        VNLOG_FMT(kHandlerModule, ::vantor::qvx::vnlog_wrapper::log_info, "formatter of {}",
                  value.n);
        return fmt::format_to(context.out(), "<{}>", value.n);
    }
};

namespace {

TEST(HostsFieldInARecord, ReadsAsFmtFormatsItAndItsFormattersRecordIsTaken) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  namespace detail = wrapper::detail;
                  using hosts_field::LogsAndPads;
                  TempDir dir;
                  CallState state;
                  if (!StartTheLibrary(dir, state)) return std::string("the library did not start");
                  Log()->SetLogPrefixFormat("");
                  const uint64_t id = detail::ModuleIdHash(kModule);
                  const std::string wide(40, 'w');
                  struct Made {
                      bool logged;
                      std::string text;
                  };
                  const Made made[] = {
                      {detail::LogFmt(kModule, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                      "a {:>6}|{:x}|{:.3f}|{}", LogsAndPads{1}, 255, 0.5, wide),
                       fmt::format("a {:>6}|{:x}|{:.3f}|{}", 1, 255, 0.5, wide)},
                      {detail::LogFmt(kModule, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                      "b {1:<4}|{0:+}", LogsAndPads{2}, LogsAndPads{3}),
                       fmt::format("b {1:<4}|{0:+}", 2, 3)},
                      {detail::LogFmt(kModule, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                      "c {p:>3} {q}", fmt::arg("p", LogsAndPads{4}),
                                      fmt::arg("q", 5)),
                       fmt::format("c {p:>3} {q}", fmt::arg("p", 4), fmt::arg("q", 5))},
                      {detail::LogPrintf(kModule, id, wrapper::log_info, __FILE__, __LINE__, 1,
                                         "d %s|%05d|%s", LogsAndPads{6}, 42, wide.c_str()),
                       "d <6>|00042|" + wide},
                  };
                  VNLOG_FMT(kModule, wrapper::log_info, "{}", "the last");
                  const std::string path = state.log_path;
                  std::string said;
                  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                  while ((said = log_test::ReadFile(path)).find("the last\n") ==
                             std::string::npos &&
                         std::chrono::steady_clock::now() < deadline) {
                      Log()->SendFlushMarker(__FILE__, __LINE__);
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
                  std::string wrong;
                  for (const Made& m : made) {
                      if (!m.logged) wrong += "not logged: " + m.text + "\n";
                      if (said.find(m.text + "\n") == std::string::npos)
                          wrong += "not read: " + m.text + "\n";
                  }
                  for (int n : {1, 2, 3, 4, 6}) {
                      const std::string line = "formatter of " + std::to_string(n) + "\n";
                      if (said.find(line) == std::string::npos) wrong += "not taken: " + line;
                  }
                  return wrong.empty() ? wrong : wrong + "the log:\n" + said;
              }),
              "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Known faults: records with a field of the host's own type where the mark
// is still lifted over more than the host's formatter, so that the
// library's and fmt's own heap uses there are where a handler's record is
// taken. Each row counts them; once one is mended, its row fails, to be
// made a plain row above (0 uses).

namespace hosts_field {
// Its printf text passes the record's room.
struct WiderThanTheRecord {
    int n;
};
}  // namespace hosts_field

template <>
struct fmt::printf_formatter<hosts_field::WiderThanTheRecord> : hosts_field::ParsesNoSpecs {
    template <typename Context>
    auto format(const hosts_field::WiderThanTheRecord& value, Context& context) const {
        return fmt::format_to(context.out(), "{:>6000}", value.n);
    }
};

namespace {

struct KnownFaultRow {
    const char* id;
    // As the outcome's line names it.
    const char* what;
    bool (*call)(CallState& state, long i);
};

void PrintTo(const KnownFaultRow& row, std::ostream* out) {
    *out << row.id;
}

// A {}-style format naming a field: the stand-ins keep no names, so the
// whole formatting runs outside the mark, a large-precision double's digits
// among it.
bool NamedFieldBesideAHostsField(CallState&, long i) {
    namespace detail = wrapper::detail;
    return detail::LogFmt(kModule, detail::ModuleIdHash(kModule), wrapper::log_info, __FILE__,
                          __LINE__, 1, "{} {x:.1100f}", hosts_field::HostsValue{static_cast<int>(i)},
                          fmt::arg("x", 1e300 + static_cast<double>(i)));
}

// 33 fields, more than the stand-ins hold: the same.
bool MoreThan32FieldsBesideAHostsField(CallState&, long i) {
    namespace detail = wrapper::detail;
    const hosts_field::HostsValue value{static_cast<int>(i)};
    const long n = i;
    const double digits = 1e300 + static_cast<double>(i);
    auto fields = fmt::make_format_args(value, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n,
                                        n, n, n, n, n, n, n, n, n, n, n, n, n, n, digits);
    return detail::LogFmtImpl(kModule, detail::ModuleIdHash(kModule), wrapper::log_info, __FILE__,
                              __LINE__, 1,
                              "{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} "
                              "{} {} {} {} {} {} {} {} {} {} {:.1100f}",
                              fmt::format_args(fields));
}

// The host's printf text passes the record's room: the buffer's end throws
// its exception, made on the heap, inside the host's formatter.
bool HostsFieldPastTheRecordsRoom(CallState&, long i) {
    namespace detail = wrapper::detail;
    return detail::LogPrintf(kModule, detail::ModuleIdHash(kModule), wrapper::log_info, __FILE__,
                             __LINE__, 1, "%s", hosts_field::WiderThanTheRecord{static_cast<int>(i)});
}

const KnownFaultRow kKnownFaults[] = {
    {"NamedField", "a {}-style record naming a field beside a host's field",
     &NamedFieldBesideAHostsField},
    {"MoreThan32Fields", "a record of 33 fields with a host's field",
     &MoreThan32FieldsBesideAHostsField},
    {"PrintfHostsFieldPastTheRoom", "a printf host's field past the record's room",
     &HostsFieldPastTheRecordsRoom},
};

class HostsFieldKnownFault : public ::testing::TestWithParam<KnownFaultRow> {};

TEST_P(HostsFieldKnownFault, HeapUsesOutsideAMarkAreCounted) {
    const KnownFaultRow row = GetParam();
    constexpr long kCallsMade = 50;
    const UnmarkedHeapUses seen = CountUnmarkedHeapUses(kCallsMade, row.call);
    ASSERT_GE(seen.count, 0) << row.id << ": the calls could not be counted: " << seen.said;
    std::printf("known fault: %s: %ld heap uses outside a mark in %ld calls\n", row.what,
                seen.count, kCallsMade);
    EXPECT_GT(seen.count, 0) << row.id << ": no heap use outside a mark any more; the fault is "
                             << "mended: turn this row into a plain row that expects 0";
}

INSTANTIATE_TEST_SUITE_P(KnownFault, HostsFieldKnownFault, ::testing::ValuesIn(kKnownFaults),
                         [](const ::testing::TestParamInfo<KnownFaultRow>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace
