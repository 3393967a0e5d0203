#include "os_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace vantor::vnlog::os::utils {

namespace {

// Held around each conversion to local time and across a fork.
std::mutex time_mutex;

// The process the cached tid was taken in: a forked child's thread has its
// parent thread's copy.
thread_local uint64_t tid_process = 0;
thread_local int cached_tid = 0;

// Drawn tokens, copied into a child: its own is drawn past its parent's.
std::atomic<uint64_t> tokens_drawn{0};

size_t page_size() {
    static const size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{0};
    }();
    return size;
}

// An advice refused for a moment (EAGAIN, as at the limit of the map count)
// is asked again this many times before it counts as refused.
constexpr int kAdviceTries = 8;

// A fresh page whose first word is token, advised as given; null if refused.
std::atomic<uint64_t>* advised_page(int advice, uint64_t token) {
    const size_t page = page_size();
    if (page == 0) return nullptr;
    void* p = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    int tries = 0;
    while (::madvise(p, page, advice) != 0) {
        if (errno != EAGAIN || ++tries == kAdviceTries) {
            ::munmap(p, page);
            return nullptr;
        }
    }
    return new (p) std::atomic<uint64_t>(token);
}

// The page whose first word is the process's token, or null where the
// kernel empties no page in a child (a page no child gets stands in then).
std::atomic<uint64_t>* token_word() {
    static std::atomic<uint64_t>* const word = advised_page(MADV_WIPEONFORK, 0);
    return word;
}

// Without the emptied page, each process decides its token once: a page no
// child of any kind gets a copy of holds it, or, where that page is refused
// too, the pid is all there is (marked, so that no drawn token equals it),
// with the pid namespace for pid 1.
// The decision is kept in one word, the page's address (0 for none) and a
// count of decisions (never 0, so that no two decisions look alike), beside
// the pid of the process that made it, which a child copies and finds is
// not its own. A copy of the decided token, stamped with the decision it
// belongs to, is read without touching the page, which a process that is
// not the decider lacks.
constexpr uint64_t kPidToken = uint64_t{1} << 63;
std::atomic<uintptr_t> kept_mark{0};
std::atomic<pid_t> kept_mark_pid{0};
// Where the pid is 1 and no page is had, the pid namespace the decision was
// made in: a child in a pid namespace of its own is pid 1 there too.
std::atomic<uint64_t> kept_mark_namespace{0};

// The pid namespace's inode, or 0 where it cannot be seen (no /proc).
uint64_t pid_namespace() {
    struct stat ns {};
    return ::stat("/proc/self/ns/pid", &ns) == 0 ? static_cast<uint64_t>(ns.st_ino) : 0;
}

// The token of a process that has its pid alone (and, for pid 1, its pid
// namespace's inode): pids take 22 bits at most.
uint64_t pid_token(pid_t pid, uint64_t pid_namespace) {
    return kPidToken | (pid_namespace & ((uint64_t{1} << 40) - 1)) << 22 |
           static_cast<uint64_t>(pid);
}
std::atomic<uintptr_t> kept_copy_mark{0};
std::atomic<uint64_t> kept_copy_token{0};

// mincore answers ENOMEM for an address with nothing mapped: in a child
// the parent's page is gone.
bool page_present(void* page) {
    unsigned char resident = 0;
    int r;
    while ((r = ::mincore(page, page_size(), &resident)) != 0 && errno == EAGAIN) {
    }
    return r == 0 || errno != ENOMEM;
}

uint64_t kept_token() {
    const int reason = errno;  // a caller's errno survives the look
    struct KeepErrno {
        int value;
        ~KeepErrno() { errno = value; }
    } keep{reason};
    const uintptr_t count_bits = uintptr_t{page_size()} - 1;
    for (;;) {
        uintptr_t word = kept_mark.load(std::memory_order_acquire);
        const pid_t pid = ::getpid();
        if (word != 0 && kept_mark_pid.load(std::memory_order_acquire) == pid) {
            auto* page = reinterpret_cast<std::atomic<uint64_t>*>(word & ~count_bits);
            if (page == nullptr && pid != 1) return pid_token(pid, 0);
            if (page == nullptr) {
                const uint64_t here = pid_namespace();
                if (here == kept_mark_namespace.load(std::memory_order_acquire))
                    return pid_token(pid, here);
            }
            // A child shares its parent's pid only as the first process of a
            // pid namespace of its own, pid 1 as its parent may be: only
            // there is the page looked for.
            if (page != nullptr && pid != 1 &&
                kept_copy_mark.load(std::memory_order_acquire) == word)
                return kept_copy_token.load(std::memory_order_relaxed);
            if (page != nullptr && page_present(page)) return page->load(std::memory_order_acquire);
        }
        const uint64_t drawn = tokens_drawn.fetch_add(1, std::memory_order_acq_rel) + 1;
        std::atomic<uint64_t>* made = advised_page(MADV_DONTFORK, drawn);
        const uintptr_t count = (word & count_bits) % count_bits + 1;
        const uintptr_t next = reinterpret_cast<uintptr_t>(made) | count;
        const uint64_t here = made == nullptr && pid == 1 ? pid_namespace() : 0;
        kept_mark_pid.store(pid, std::memory_order_release);
        kept_mark_namespace.store(here, std::memory_order_release);
        // Two threads of a child at once: the first to publish wins.
        if (kept_mark.compare_exchange_strong(word, next, std::memory_order_acq_rel)) {
            if (made == nullptr) return pid_token(pid, here);
            kept_copy_token.store(drawn, std::memory_order_relaxed);
            kept_copy_mark.store(next, std::memory_order_release);
            return drawn;
        }
        if (made != nullptr) ::munmap(made, page_size());
    }
}

// Made as the library loads, before any thread, so that no child copies
// the page's making half done.
__attribute__((constructor(101))) void make_token_word() {
    if (token_word() == nullptr) (void)kept_token();
}

void sleep_nanoseconds(long seconds, long nanoseconds) {
    timespec wanted{seconds, nanoseconds};
    timespec left{};
    // exit wait: kFixedSleep
    while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

}  // namespace

uint64_t process_token() {
    std::atomic<uint64_t>* word = token_word();
    if (word == nullptr) return kept_token();
    uint64_t token = word->load(std::memory_order_acquire);
    if (token != 0) return token;
    const uint64_t drawn = tokens_drawn.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Two first calls at once: the first to store wins.
    if (word->compare_exchange_strong(token, drawn, std::memory_order_acq_rel)) return drawn;
    return token;
}

namespace {

std::string directory_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates and removes a probe file in directory to prove that it is
// writable. The probe is named relative to the directory, so that it fits
// wherever a file of the directory's own does, however long the path.
bool probe_writable(const std::string& directory) {
    int dir = ::open(directory.empty() ? "." : directory.c_str(),
                     O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const std::string probe = ".dummy." + std::to_string(get_tid());
    int fd = ::openat(dir, probe.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) {
        ::close(fd);
        ::unlinkat(dir, probe.c_str(), 0);
    }
    ::close(dir);
    return fd >= 0;
}

}  // namespace

void thread_sleep(int microseconds) {
    if (microseconds <= 0) return;
    sleep_nanoseconds(microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000);
}

int get_tid() {
    if (tid_process != process_token()) {
        cached_tid = static_cast<int>(::syscall(SYS_gettid) % 1000000);
        tid_process = process_token();
    }
    return cached_tid;
}

void forget_tid_after_fork() { tid_process = 0; }

void set_thread_name(std::string name) {
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

std::string process_name_of_command_line(const char* bytes, size_t size) {
    // The first argument ends at its NUL, or at the end of what was read.
    size_t end = 0;
    while (end < size && bytes[end] != '\0') ++end;
    std::string name(bytes, end);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

namespace {
// The name of the program file the process runs: the base name of its
// executable, or the system's short name of the process; empty when neither
// can be read.
std::string name_of_executable() {
    char path[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0) {
        std::string name = process_name_of_command_line(path, static_cast<size_t>(length));
        if (!name.empty()) return name;
    }
    FILE* file = std::fopen("/proc/self/comm", "re");
    if (file == nullptr) return "";
    char comm[64] = {};
    size_t n = std::fread(comm, 1, sizeof(comm) - 1, file);
    std::fclose(file);
    while (n > 0 && comm[n - 1] == '\n') --n;
    return std::string(comm, n);
}
}  // namespace

std::string get_process_name() {
    FILE* file = std::fopen("/proc/self/cmdline", "re");
    if (file == nullptr) return "FAILOPEN";
    // The whole first argument, up to the longest path and its NUL: the
    // base name is after its last '/', however deep the program lies.
    std::vector<char> line(PATH_MAX);
    size_t n = std::fread(line.data(), 1, line.size(), file);
    std::fclose(file);
    // A first argument longer than any path names no file, and what was
    // read of it ends inside it: the program's file names it instead.
    if (n == line.size() && std::memchr(line.data(), '\0', n) == nullptr) {
        std::string name = name_of_executable();
        if (!name.empty()) return name;
    }
    return process_name_of_command_line(line.data(), n);
}

bool create_path(std::string path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool remove_path(std::string path) {
    return ::rmdir(path.c_str()) == 0;
}

bool exist_path(std::string path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exist_file(std::string path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
// What a conversion that may not call the C library makes the time from:
// the last real conversion's offset, summer time and zone name (the C
// library's own, never freed), and the changes of offset in the year and a
// month after it, each with what holds from then on. Two copies, the one
// being written never the one in use, so that a child forked in the middle
// of a write finds a whole one.
constexpr int kKeptChanges = 8;
struct ZoneRule {
    std::atomic<long> offset{0};
    std::atomic<int> isdst{0};
    std::atomic<const char*> zone{nullptr};
};
struct ZoneFacts {
    ZoneRule now;
    std::atomic<time_t> looked_from{0};
    std::atomic<int> changes{0};
    std::atomic<time_t> change_at[kKeptChanges];
    ZoneRule after[kKeptChanges];
};
ZoneFacts zone_facts[2];
std::atomic<int> zone_facts_in_use{0};

// How far ahead the changes are looked for (a zone changes twice a year at
// most, but for a few that changed their rules), and the step of the look:
// shorter than any stretch between two changes.
constexpr time_t kChangeLookAhead = 400 * 86400;
constexpr time_t kChangeLookStep = 7 * 86400;

void keep_rule(ZoneRule& rule, const struct tm& from) {
    rule.offset.store(from.tm_gmtoff, std::memory_order_relaxed);
    rule.isdst.store(from.tm_isdst, std::memory_order_relaxed);
    rule.zone.store(from.tm_zone, std::memory_order_relaxed);
}

// Whether the facts in use already tell what the C library told for
// seconds, and look far enough past it.
bool zone_facts_hold(time_t seconds, const struct tm& now_tm) {
    const ZoneFacts& facts = zone_facts[zone_facts_in_use.load(std::memory_order_relaxed)];
    const time_t from = facts.looked_from.load(std::memory_order_relaxed);
    if (from == 0 || seconds < from || seconds > from + kChangeLookAhead / 2) return false;
    const ZoneRule* rule = &facts.now;
    const int changes = facts.changes.load(std::memory_order_relaxed);
    for (int i = 0; i < changes && seconds >= facts.change_at[i].load(std::memory_order_relaxed); ++i)
        rule = &facts.after[i];
    return rule->offset.load(std::memory_order_relaxed) == now_tm.tm_gmtoff &&
           rule->isdst.load(std::memory_order_relaxed) == now_tm.tm_isdst &&
           rule->zone.load(std::memory_order_relaxed) == now_tm.tm_zone;
}

// Under time_mutex, after localtime_r gave now_tm for seconds; looks ahead
// again only where the kept facts no longer hold (a new zone, or half the
// look ahead gone by).
void keep_zone_facts(time_t seconds, const struct tm& now_tm) {
    if (zone_facts_hold(seconds, now_tm)) return;
    ZoneFacts& facts = zone_facts[1 - zone_facts_in_use.load(std::memory_order_relaxed)];
    keep_rule(facts.now, now_tm);
    facts.looked_from.store(seconds, std::memory_order_relaxed);
    int changes = 0;
    long offset = now_tm.tm_gmtoff;
    time_t low = seconds;
    while (changes < kKeptChanges && low < seconds + kChangeLookAhead) {
        time_t high = low + kChangeLookStep;
        struct tm ahead {};
        if (localtime_r(&high, &ahead) == nullptr) break;
        if (ahead.tm_gmtoff == offset) {
            low = high;
            continue;
        }
        // The first second whose offset differs from the one before it.
        while (high - low > 1) {
            const time_t middle = low + (high - low) / 2;
            struct tm probe {};
            if (localtime_r(&middle, &probe) == nullptr) break;
            if (probe.tm_gmtoff == offset) {
                low = middle;
            } else {
                high = middle;
                ahead = probe;
            }
        }
        facts.change_at[changes].store(high, std::memory_order_relaxed);
        keep_rule(facts.after[changes], ahead);
        ++changes;
        offset = ahead.tm_gmtoff;
        low = high;
    }
    facts.changes.store(changes, std::memory_order_relaxed);
    zone_facts_in_use.store(1 - zone_facts_in_use.load(std::memory_order_relaxed),
                            std::memory_order_release);
}

// seconds + offset as a civil date and time, by arithmetic alone.
void civil_time(time_t seconds, long offset, int isdst, const char* zone, struct tm* out) {
    const int64_t local = static_cast<int64_t>(seconds) + offset;
    int64_t days = local / 86400;
    int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    *out = tm{};
    out->tm_hour = static_cast<int>(rest / 3600);
    out->tm_min = static_cast<int>(rest / 60 % 60);
    out->tm_sec = static_cast<int>(rest % 60);
    out->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Days since 0000-03-01 in eras of 400 years (146,097 days).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
    const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_mon = static_cast<int>(month - 1);
    out->tm_mday = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    out->tm_yday = kDaysBefore[month - 1] + out->tm_mday - 1 + (leap && month > 2 ? 1 : 0);
    out->tm_isdst = isdst;
    out->tm_gmtoff = offset;
    out->tm_zone = zone;
}

// The C library's answer across the changes kept, without calling it.
void kept_local_time(time_t seconds, struct tm* out) {
    const ZoneFacts& facts = zone_facts[zone_facts_in_use.load(std::memory_order_acquire)];
    const ZoneRule* rule = &facts.now;
    const int changes = facts.changes.load(std::memory_order_relaxed);
    for (int i = 0; i < changes && seconds >= facts.change_at[i].load(std::memory_order_relaxed); ++i)
        rule = &facts.after[i];
    civil_time(seconds, rule->offset.load(std::memory_order_relaxed),
               rule->isdst.load(std::memory_order_relaxed),
               rule->zone.load(std::memory_order_relaxed), out);
}
}  // namespace

void local_time(time_t seconds, struct tm* out, bool may_wait) {
    // The C library converts under a lock of its own, which a thread of
    // the parent may have held at the fork: never taken here then.
    if (!may_wait) {
        kept_local_time(seconds, out);
        return;
    }
    std::lock_guard<std::mutex> lock(time_mutex);  // exit wait: kFewStores
    localtime_r(&seconds, out);
    keep_zone_facts(seconds, *out);
}

void record_local_time(time_t seconds, struct tm* out, bool may_wait) {
    const ZoneFacts& facts = zone_facts[zone_facts_in_use.load(std::memory_order_acquire)];
    const time_t from = facts.looked_from.load(std::memory_order_relaxed);
    if (!may_wait || (from != 0 && seconds >= from && seconds <= from + kChangeLookAhead / 2)) {
        kept_local_time(seconds, out);
        return;
    }
    local_time(seconds, out, true);
}

void renew_local_time() {
    struct tm now {};
    local_time(::time(nullptr), &now, true);
}

void know_local_time() {
    struct tm now {};
    local_time(::time(nullptr), &now);
}

void lock_time_for_fork() {
    time_mutex.lock();  // exit wait: kForkLocks
}

void unlock_time_after_fork() {
    time_mutex.unlock();
}

const char* reason_text(int error) {
    return error == kNotRegularFile ? "Not a regular file" : std::strerror(error);
}

int64_t get_file_size(FILE* file) {
    struct stat st {};
    if (file == nullptr || ::fstat(fileno(file), &st) != 0) return 0;
    return st.st_size;
}

namespace {
// A file opened with flags, close-on-exec; only a regular file: an open
// that would wait (a FIFO without its other end) or that finds anything
// else is refused, errno kNotRegularFile. Created where missing when flags
// say so.
int open_regular(int dir, const char* path, int flags) {
    const int fd = ::openat(dir, path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        // What a FIFO without a reader (or a device without its driver) gives.
        if (errno == ENXIO) errno = kNotRegularFile;
        return -1;
    }
    struct stat st {};
    int reason = 0;
    if (::fstat(fd, &st) != 0) {
        reason = errno;
    } else if (!S_ISREG(st.st_mode)) {
        reason = kNotRegularFile;
    }
    if (reason != 0) {
        ::close(fd);
        errno = reason;
        return -1;
    }
    // Reads and writes of a regular file never wait; the flag is dropped
    // all the same.
    const int kept = ::fcntl(fd, F_GETFL);
    if (kept >= 0) ::fcntl(fd, F_SETFL, kept & ~O_NONBLOCK);
    return fd;
}

int open_regular_for_append(int dir, const char* path) {
    return open_regular(dir, path, O_WRONLY | O_CREAT | O_APPEND);
}

// The stream of open_regular's descriptor, or null with errno.
FILE* regular_stream(const std::string& path, int flags, const char* mode) {
    const int fd = open_regular(AT_FDCWD, path.c_str(), flags);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
    }
    return file;
}

// A descriptor moved to a number far above those a program takes for its
// own files (half the limit of open files, at most 1024), so that a host
// that closes every descriptor and opens files again is not given this
// one's number: a write meanwhile fails rather than land in its file. The
// descriptor as it was where no such number is free.
int high_descriptor(int fd) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return fd;
    const rlim_t floor = std::min<rlim_t>(limit.rlim_cur / 2, 1024);
    if (floor <= static_cast<rlim_t>(fd)) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(floor));
    if (moved < 0) return fd;
    ::close(fd);
    return moved;
}
}  // namespace

bool get_file_last_change_str(std::string path, std::string& date, std::string& time) {
    const int fd = open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) return false;
    struct tm local {};
    time_t seconds = st.st_mtime;
    local_time(seconds, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    date = text;
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    time = text;
    return true;
}

FILE* open_file(std::string path, bool create) {
    if (!create && !exist_file(path)) return nullptr;
    // Close-on-exec: a program the process starts must not write into the
    // log, nor keep a rotated file's space in use.
    const int opened = open_regular_for_append(AT_FDCWD, path.c_str());
    if (opened < 0) return nullptr;
    const int fd = high_descriptor(opened);
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

void close_file(FILE* file) {
    if (file != nullptr) std::fclose(file);
}

bool write_file(FILE* file, const char* data, int length) {
    if (file == nullptr || length < 0) return false;
    return std::fwrite(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}

FILE* open_to_read(const std::string& path) {
    return regular_stream(path, O_RDONLY, "r");
}

FILE* open_to_write(const std::string& path) {
    return regular_stream(path, O_WRONLY | O_CREAT | O_TRUNC, "w");
}

bool copy_file(std::string from, std::string to) {
    FILE* in = open_to_read(from);
    if (in == nullptr) return false;
    FILE* out = open_to_write(to);
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
        if (std::fwrite(buffer, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

namespace {

// A lock file opened for appending. A path too long for the system is
// opened relative to its directory, which fits wherever the log file does.
FILE* open_lock_file(const std::string& lock_path) {
    int fd = -1;
    if (lock_path.size() < PATH_MAX) {
        fd = open_regular_for_append(AT_FDCWD, lock_path.c_str());
    } else {
        size_t slash = lock_path.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::string directory = lock_path.substr(0, slash + 1);
        int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return nullptr;
        fd = open_regular_for_append(dir, lock_path.c_str() + slash + 1);
        const int reason = errno;
        ::close(dir);
        errno = reason;
    }
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
    }
    return file;
}

}  // namespace

FILE* lock_file(std::string lock_path) {
    FILE* file = open_lock_file(lock_path);
    if (file == nullptr) return nullptr;
    std::setvbuf(file, nullptr, _IONBF, 0);
    // exit wait: kDrain kDirectWrite kFlush kSinkDisable kErrorOutput
    while (::flock(fileno(file), LOCK_EX) != 0 && errno == EINTR) {
    }
    return file;
}

FILE* try_lock_file(std::string lock_path) {
    FILE* file = open_lock_file(lock_path);
    if (file == nullptr) return nullptr;
    std::setvbuf(file, nullptr, _IONBF, 0);
    // exit wait: kDrain kDirectWrite kFlush kSinkDisable kErrorOutput
    if (::flock(fileno(file), LOCK_EX | LOCK_NB) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

void unlock_file(FILE* file) {
    if (file == nullptr) return;
    // exit wait: kDrain kDirectWrite kFlush kSinkDisable kErrorOutput
    ::flock(fileno(file), LOCK_UN);
    std::fclose(file);
}

bool valid_file_name(const char* name, char& bad) {
    size_t length = name == nullptr ? 0 : std::strlen(name);
    if (length == 0) {
        bad = 'a';
        return false;
    }
    size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
                           c == '\\' || c == '_';
            if (!allowed) {
                bad = static_cast<char>(c);
                return false;
            }
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF) {
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            i += 4;
        } else {
            bad = 'b';
            return false;
        }
    }
    return true;
}

bool access_path(std::string directory) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string current = !directory.empty() && directory[0] == '/' ? "/" : "";
        bool ok = true;
        size_t start = 0;
        while (ok && start <= directory.size()) {
            size_t slash = directory.find('/', start);
            if (slash == std::string::npos) slash = directory.size();
            if (slash > start) {
                current += directory.substr(start, slash - start) + "/";
                // A file where a directory should be (stat of "file/" says
                // so) is told as such; mkdir could only say the name is taken.
                struct stat st {};
                if (::stat(current.c_str(), &st) == 0) {
                    if ((st.st_mode & S_IFDIR) == 0) {
                        errno = ENOTDIR;
                        ok = false;
                    }
                } else if (errno == ENOTDIR || !create_path(current)) {
                    if (errno == EEXIST) errno = ENOTDIR;
                    ok = false;
                }
            }
            start = slash + 1;
        }
        if (ok && probe_writable(current)) return true;
        int reason = errno;
        sleep_nanoseconds(0, 5000000);
        errno = reason;
    }
    return false;
}

bool access_file(std::string path, bool create) {
    if (!access_path(directory_part(path))) return false;
    // A directory is told by the open below, the system's reason kept.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = kNotRegularFile;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "r+e");
    if (file != nullptr) {
        std::fclose(file);
        return true;
    }
    if (!create) return false;
    // access_path has proved the directory writable: the file can be made
    // unless its name is taken by a directory or cannot fit.
    if (exist_path(path)) {
        errno = EISDIR;
        return false;
    }
    if (!file_name_fits(path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool file_name_fits(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t base = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    return base <= NAME_MAX && path.size() < PATH_MAX;
}

std::vector<std::string> get_file_list(std::string directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.empty() ? "./" : directory.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> get_prefix_file_list(std::string directory, std::string prefix) {
    std::vector<std::string> names;
    for (auto& name : get_file_list(directory)) {
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace vantor::vnlog::os::utils
