#include "tmg_policy.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>

#include "../log_error_no.h"
#include "../log_report.h"
#include "../os_utils.h"

namespace vantor::vnlog {

namespace {

struct tm LocalNow() {
    time_t now = std::time(nullptr);
    struct tm local {};
    os::utils::local_time(now, &local);
    return local;
}

std::string Format(const char* format, const struct tm& t, int fields) {
    char text[64];
    if (fields == 6) {
        std::snprintf(text, sizeof(text), format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
    } else {
        std::snprintf(text, sizeof(text), format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    }
    return text;
}

std::string LiveStamp() {
    return Format("%d%02d%02d-%02d%02d%02d", LocalNow(), 6);
}

std::vector<std::string> SplitNonEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) at = text.size();
        if (at > start) pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return pieces;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
}

// "%d%02d%02d-%02d%02d%02d": digits, one '-', digits.
bool IsLiveStamp(const std::string& text) {
    size_t dash = text.find('-');
    return dash != std::string::npos && AllDigits(text.substr(0, dash)) &&
           AllDigits(text.substr(dash + 1));
}

// The pieces after base "_" of a live name without its ".log": S_P_Q or
// P_S_Q. On success gives P and Q.
bool ParseLiveStem(const std::string& stem, const std::string& base, std::string& pid,
                   std::string& seq) {
    if (stem.size() <= base.size() + 1 || stem.compare(0, base.size(), base) != 0 ||
        stem[base.size()] != '_')
        return false;
    std::string rest = stem.substr(base.size() + 1);
    std::vector<std::string> pieces = SplitNonEmpty(rest, '_');
    if (pieces.size() != 3 || rest.find("__") != std::string::npos || rest.front() == '_' ||
        rest.back() == '_' || !AllDigits(pieces[2]))
        return false;
    if (IsLiveStamp(pieces[0]) && AllDigits(pieces[1])) {
        pid = pieces[1];
    } else if (AllDigits(pieces[0]) && IsLiveStamp(pieces[1])) {
        pid = pieces[0];
    } else {
        return false;
    }
    seq = pieces[2];
    return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int ExtraceSeqFromFileName(const std::string& path) {
    std::vector<std::string> pieces = SplitNonEmpty(BasePart(path), '_');
    if (pieces.size() < 4) return -1;
    std::vector<std::string> last = SplitNonEmpty(pieces.back(), '.');
    int seq = -1;
    if (last.size() != 2 || !ReadDecimalInt(last[0], seq)) return -1;
    return seq;
}

// Live files of earlier processes in directory of exactly our name shape,
// highest sequence first.
std::vector<std::string> GetExistLogFileList(const std::string& directory,
                                             const std::string& base) {
    std::vector<std::string> found;
    for (const auto& name : os::utils::get_prefix_file_list(directory, base)) {
        if (!EndsWith(name, ".log")) continue;
        std::string pid;
        std::string seq;
        if (!ParseLiveStem(name.substr(0, name.size() - 4), base, pid, seq)) continue;
        found.push_back(directory + name);
    }
    std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return ExtraceSeqFromFileName(a) > ExtraceSeqFromFileName(b);
    });
    return found;
}

int GetRotateIndex(const std::vector<std::string>& entries, const std::string& path) {
    for (const auto& entry : entries) {
        if (entry.find(path) == std::string::npos) continue;
        if (entry.size() <= path.size() + 1) return 0;
        int n = 0;
        if (!ReadDecimalInt(entry.substr(path.size() + 1), n)) return 0;
        return n + 1;
    }
    return 0;
}

}  // namespace

bool TmgPolicy::NamesFit(const std::string& file) {
    // The longest is the lock of a rotated live file,
    // ".<base>_<stamp>_<pid>_<seq>.log.lock": the stamp of 15 characters, a
    // pid of up to 7 digits (the system's limit is 4194304), a sequence
    // number of up to 10.
    constexpr size_t kAdded = 1 + 1 + 15 + 1 + 7 + 1 + 10 + 4 + 5;
    return BasePart(file).size() + kAdded <= NAME_MAX;
}

bool TmgPolicy::SetStoreRootFormat(const std::string& format) {
    static const char* const texts[] = {"none", "date", "process", "process/date", "date/process"};
    for (int code = 1; code <= 5; ++code) {
        if (format == texts[code - 1]) {
            store_root_format_ = code;
            return true;
        }
    }
    store_root_format_ = 0;
    return false;
}

void TmgPolicy::AssembleDirPath(const std::string& file, std::string& dir) {
    struct tm now = LocalNow();
    std::string stamp = Format("%d-%02d-%02d-%02d-%02d-%02d", now, 6);
    std::string app = ProcessAppName();
    std::string date;
    std::string time;
    if (store_root_format_ == 0 || file.empty() ||
        !os::utils::get_file_last_change_str(file, date, time)) {
        date = Format("%d-%02d-%02d", now, 3);
    }
    const std::string& root = store_root_path_;
    switch (store_root_format_) {
        case 1: dir = root; break;
        case 2: dir = root + date; break;
        case 3: dir = root + app; break;
        case 4: dir = root + app + "/" + date; break;
        case 5: dir = root + date + "/" + app; break;
        default: dir = root + stamp; break;
    }
}

std::string TmgPolicy::GetLogFileName() {
    if (store_root_format_ == 0) return log_file_name_;
    log_file_name_ = DirectoryPart(file_name_) + BasePart(file_name_) + "_" + LiveStamp() + "_" +
                     std::to_string(::getpid()) + "_" + std::to_string(seq_) + ".log";
    return log_file_name_;
}

bool TmgPolicy::OnConfigCheck() {
    uint64_t divisor = static_cast<uint64_t>(static_cast<int64_t>(rotate_num_) + 1);
    uint64_t per_file = divisor == 0 ? 0 : max_size_ / divisor;
    if (per_file > 2097152) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsg("each rotate file size cannot be bigger than 2M");
        ReportError("TmgPolicy::OnConfigCheck each rotate file size cannot be bigger than 2M\n");
        return false;
    }
    if (store_root_path_.empty()) {
        VNLOG_SET_ERROR(KX_ENOENT);
        SetLastErrorMsg("please set the re-store log path first");
        ReportError("TmgPolicy::OnConfigCheck please set the re-store log path first\n");
        return false;
    }
    if (os::utils::access_path(store_root_path_)) return true;
    std::string message = store_root_path_ + " cannot be accessed";
    VNLOG_SET_ERROR(KX_EACCESS);
    SetLastErrorMsg(message);
    ReportError("TmgPolicy::OnConfigCheck " + message + "\n");
    return false;
}

bool TmgPolicy::OnSinkEnable() {
    std::string directory = DirectoryPart(file_name_);
    std::string base = BasePart(file_name_);
    // Stale locks of earlier runs: only our own lock shapes, and each one is
    // deleted while we hold it, so a lock somebody holds never goes.
    for (const auto& name : os::utils::get_file_list(directory)) {
        if (name.size() < 1 + 5 || name[0] != '.' || !EndsWith(name, ".lock")) continue;
        std::string stem = name.substr(1, name.size() - 1 - 5);
        if (EndsWith(stem, ".log")) stem.resize(stem.size() - 4);
        std::string pid;
        std::string seq;
        if (!ParseLiveStem(stem, base, pid, seq)) continue;
        FILE* lock = os::utils::try_lock_file(directory + name);
        if (lock == nullptr) continue;
        ::unlink((directory + name).c_str());
        os::utils::unlock_file(lock);
    }
    std::string stamp = LiveStamp();
    lock_file_name_ = directory + "." + base + ".lock";
    meta_file_name_ = directory + "." + base + ".meta";
    FILE* directory_lock = os::utils::lock_file(lock_file_name_);
    std::vector<std::string> leftovers = GetExistLogFileList(directory, base);
    seq_ = leftovers.empty() ? 0 : ExtraceSeqFromFileName(leftovers.front()) + 1;
    std::string pid = std::to_string(::getpid());
    std::string live = store_root_format_ == 0
                           ? base + "_" + pid + "_" + stamp + "_" + std::to_string(seq_)
                           : base + "_" + stamp + "_" + pid + "_" + std::to_string(seq_);
    log_file_name_ = directory + live + ".log";
    file_lock_name_ = directory + "." + live + ".lock";
    if (file_lock_ != nullptr) os::utils::unlock_file(file_lock_);
    file_lock_ = os::utils::lock_file(file_lock_name_);
    if (FILE* probe = os::utils::open_file(log_file_name_, true)) {
        os::utils::close_file(probe);
        ::unlink(log_file_name_.c_str());
    }
    for (const auto& path : leftovers) RotateExistLogFile(path);
    if (directory_lock != nullptr) os::utils::unlock_file(directory_lock);
    return true;
}

void TmgPolicy::OnSinkDisable() {
    // Deleted while still held, so no other process can take a lock that is
    // about to vanish under it.
    ::unlink(file_lock_name_.c_str());
    if (file_lock_ != nullptr) {
        os::utils::unlock_file(file_lock_);
        file_lock_ = nullptr;
    }
}

bool TmgPolicy::IsOwnStoreEntry(const std::string& entry) const {
    if (store_root_path_.empty() || !PathInside(entry, store_root_path_)) return false;
    std::string name = BasePart(entry);
    std::string base = BasePart(file_name_);
    return name.size() > base.size() + 1 && name.compare(0, base.size(), base) == 0 &&
           name[base.size()] == '_' && name.find(".log") != std::string::npos;
}

bool TmgPolicy::LiveFileInUse(const std::string& path) const {
    std::string directory = DirectoryPart(path);
    std::string base = BasePart(file_name_);
    std::string name = BasePart(path);
    std::string pid;
    std::string seq;
    if (!EndsWith(name, ".log") ||
        !ParseLiveStem(name.substr(0, name.size() - 4), base, pid, seq))
        return false;
    // A writer holds its per-file lock under the name of its first live
    // file; its later files share only the process id and sequence number.
    for (const auto& lock_name : os::utils::get_file_list(directory)) {
        if (lock_name.size() < 1 + 5 || lock_name[0] != '.' || !EndsWith(lock_name, ".lock"))
            continue;
        std::string lock_pid;
        std::string lock_seq;
        std::string stem = lock_name.substr(1, lock_name.size() - 1 - 5);
        if (!ParseLiveStem(stem, base, lock_pid, lock_seq) || lock_pid != pid || lock_seq != seq)
            continue;
        if (directory + lock_name == file_lock_name_) continue;  // our own run
        FILE* lock = os::utils::try_lock_file(directory + lock_name);
        if (lock == nullptr) return true;
        os::utils::unlock_file(lock);
    }
    return false;
}

void TmgPolicy::GetTmgRotateInfo(const std::vector<std::string>& entries, bool previous,
                                 int& next_index) {
    next_index = 0;
    for (const auto& entry : entries) {
        size_t last_dot = entry.rfind('.');
        std::string rest = last_dot == std::string::npos ? entry : entry.substr(0, last_dot);
        size_t dot = rest.rfind('.');
        if (dot == std::string::npos) continue;
        std::string k_text = rest.substr(dot + 1);
        std::string head = rest.substr(0, dot);
        size_t underscore = head.rfind('_');
        std::string seq_text = underscore == std::string::npos ? head : head.substr(underscore + 1);
        int wanted = previous ? seq_ - 1 : seq_;
        int seq = 0;
        int k = 0;
        if (ReadDecimalInt(seq_text, seq) && seq == wanted && ReadDecimalInt(k_text, k))
            next_index = k + 1;
        return;
    }
}

void TmgPolicy::CreateNewRotateFile(const std::vector<std::string>& entries, std::string& name,
                                    bool previous) {
    int k = 0;
    if (previous) {
        GetTmgRotateInfo(entries, true, k);
        name = (name.size() >= 3 ? name.substr(0, name.size() - 3) : name) + std::to_string(k) +
               ".log";
        return;
    }
    std::string base = BasePart(log_file_name_);
    if (base.size() > 3 && EndsWith(base, ".log")) {
        GetTmgRotateInfo(entries, false, k);
        name = base.substr(0, base.size() - 3) + std::to_string(k) + ".log";
        return;
    }
    std::fprintf(stderr, "TmgPolicy::CreateNewRotateFile the filename %s not end of .log\n",
                 base.c_str());
}

std::vector<std::string> TmgPolicy::GetCreateDirList() {
    removed_file_list_.clear();
    removed_dir_list_.clear();
    std::string dir;
    AssembleDirPath(log_file_name_, dir);
    std::vector<std::string> entries = LoadMetaFile();
    size_t keep = rotate_num_ > 1 ? static_cast<size_t>(rotate_num_ - 1) : 0;
    std::string last_dir;
    for (size_t i = keep; i < entries.size(); ++i) {
        if (!IsOwnStoreEntry(entries[i])) continue;  // never delete what we did not make
        removed_file_list_.push_back(entries[i]);
        std::string entry_dir = DirectoryPart(entries[i]);
        if (entry_dir != last_dir) {
            if (PathInside(entry_dir, store_root_path_)) removed_dir_list_.push_back(entry_dir);
            last_dir = entry_dir;
        }
    }
    if (entries.size() > keep) entries.resize(keep);
    std::string target;
    if (store_root_format_ != 0) {
        std::string name;
        CreateNewRotateFile(entries, name, false);
        target = dir + "/" + name;
    } else {
        std::string p = dir + "/" + BasePart(log_file_name_);
        target = p + "." + std::to_string(GetRotateIndex(entries, p));
    }
    rotate_src_file_ = log_file_name_;
    rotate_dst_file_ = target;
    entries.insert(entries.begin(), target);
    SaveMetaFile(entries);
    return {dir + "/"};
}

void TmgPolicy::SaveMetaFile(const std::vector<std::string>& entries) {
    std::rename(meta_file_name_.c_str(), (meta_file_name_ + ".back").c_str());
    FILE* file = meta_file_.Opened(os::utils::open_to_write(meta_file_name_), meta_file_name_);
    if (file == nullptr) return;
    for (const auto& entry : entries) {
        std::fwrite(entry.data(), 1, entry.size(), file);
        std::fputc('\n', file);
    }
    std::fwrite(file_name_.data(), 1, file_name_.size(), file);
    std::fflush(file);
    int fd = fileno(file);
    if (fd < 0) {
        std::fprintf(stderr, "TmgPolicy::SaveMetaFile fd of s is -1\n");
    } else if (::fsync(fd) != 0) {
        std::fprintf(stderr, "TmgPolicy::SaveMetaFile Failed to sync file %s\n",
                     meta_file_name_.c_str());
    }
    std::fclose(file);
}

std::vector<std::string> TmgPolicy::RealLoadMetaFile(const std::string& path) {
    FILE* in = meta_file_.Opened(os::utils::open_to_read(path), path);
    if (in == nullptr) return {};
    // Lines of any length: a long path must not cut the list short.
    std::vector<std::string> entries;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) text.append(buffer, n);
    std::fclose(in);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (entries.empty() || entries.back() != file_name_) return {};
    entries.pop_back();
    return entries;
}

std::vector<std::string> TmgPolicy::LoadMetaFile() {
    std::vector<std::string> entries = RealLoadMetaFile(meta_file_name_);
    if (entries.empty()) entries = RealLoadMetaFile(meta_file_name_ + ".back");
    return entries;
}

std::vector<std::string> TmgPolicy::GetMatchedFileList() {
    std::vector<std::string> matched;
    for (auto& entry : LoadMetaFile()) {
        if (IsOwnStoreEntry(entry)) matched.push_back(std::move(entry));
    }
    return matched;
}

void TmgPolicy::RotateExistLogFile(const std::string& path) {
    std::string name = BasePart(path);
    std::string rotation_lock_name = DirectoryPart(path) + "." + name + ".lock";
    FILE* rotation_lock = os::utils::try_lock_file(rotation_lock_name);
    if (rotation_lock == nullptr) return;
    if (LiveFileInUse(path)) {
        ::unlink(rotation_lock_name.c_str());
        os::utils::unlock_file(rotation_lock);
        return;
    }
    std::string dir;
    AssembleDirPath(path, dir);
    dir += "/";
    std::vector<std::string> entries = LoadMetaFile();
    std::string target;
    if (store_root_format_ != 0) {
        std::string moved = name;
        CreateNewRotateFile(entries, moved, true);
        target = dir + moved;
    } else {
        std::string p = dir + name;
        target = p + "." + std::to_string(GetRotateIndex(entries, p));
    }
    os::utils::access_path(dir);
    if (std::rename(path.c_str(), target.c_str()) != 0 && os::utils::copy_file(path, target))
        ::unlink(path.c_str());
    entries.insert(entries.begin(), target);
    SaveMetaFile(entries);
    ::unlink(rotation_lock_name.c_str());
    os::utils::unlock_file(rotation_lock);
}

}  // namespace vantor::vnlog
