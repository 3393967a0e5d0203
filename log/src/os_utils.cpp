#include "os_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vantor::vnlog::os::utils {

namespace {

// Held around each conversion to local time and across a fork.
std::mutex time_mutex;

thread_local bool tid_cached = false;
thread_local int cached_tid = 0;

void sleep_nanoseconds(long seconds, long nanoseconds) {
    timespec wanted{seconds, nanoseconds};
    timespec left{};
    // exit wait: kFixedSleep
    while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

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
    int fd = ::openat(dir, probe.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
    if (!tid_cached) {
        cached_tid = static_cast<int>(::syscall(SYS_gettid) % 1000000);
        tid_cached = true;
    }
    return cached_tid;
}

void forget_tid_after_fork() { tid_cached = false; }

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
    FILE* file = std::fopen("/proc/self/comm", "r");
    if (file == nullptr) return "";
    char comm[64] = {};
    size_t n = std::fread(comm, 1, sizeof(comm) - 1, file);
    std::fclose(file);
    while (n > 0 && comm[n - 1] == '\n') --n;
    return std::string(comm, n);
}
}  // namespace

std::string get_process_name() {
    FILE* file = std::fopen("/proc/self/cmdline", "r");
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
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFDIR) != 0;
}

bool exist_file(std::string path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFREG) != 0;
}

namespace {
// The last conversion's offset from UTC and zone name (the C library's
// own, never freed), for a conversion that may not wait for the lock.
std::atomic<long> last_offset{0};
std::atomic<const char*> last_zone{nullptr};

// seconds + offset as a civil date and time, by arithmetic alone.
void civil_time(time_t seconds, long offset, struct tm* out) {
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
    out->tm_gmtoff = offset;
    out->tm_zone = last_zone.load(std::memory_order_relaxed);
}
}  // namespace

void local_time(time_t seconds, struct tm* out, bool may_wait) {
    std::unique_lock<std::mutex> lock(time_mutex, std::defer_lock);
    if (may_wait) {
        lock.lock();  // exit wait: kFewStores
    } else if (!lock.try_lock()) {
        civil_time(seconds, last_offset.load(std::memory_order_relaxed), out);
        return;
    }
    localtime_r(&seconds, out);
    last_offset.store(out->tm_gmtoff, std::memory_order_relaxed);
    last_zone.store(out->tm_zone, std::memory_order_relaxed);
}

void lock_time_for_fork() {
    time_mutex.lock();  // exit wait: kForkLocks
}

void unlock_time_after_fork() {
    time_mutex.unlock();
}

int64_t get_file_size(FILE* file) {
    struct stat st {};
    if (file == nullptr || ::fstat(fileno(file), &st) != 0) return 0;
    return st.st_size;
}

bool get_file_last_change_str(std::string path, std::string& date, std::string& time) {
    int fd = ::open(path.c_str(), O_RDONLY);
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
    FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) return nullptr;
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

bool copy_file(std::string from, std::string to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    FILE* out = std::fopen(to.c_str(), "wb");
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
    if (lock_path.size() < PATH_MAX) return std::fopen(lock_path.c_str(), "ae");
    size_t slash = lock_path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::string directory = lock_path.substr(0, slash + 1);
    int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return nullptr;
    int fd = ::openat(dir, lock_path.c_str() + slash + 1, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                      0666);
    int reason = errno;
    ::close(dir);
    if (fd < 0) {
        errno = reason;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        reason = errno;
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
    FILE* file = std::fopen(path.c_str(), "r+");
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
