#include "sd_policy.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "../os_utils.h"

namespace vantor::vnlog {

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
}

// The time part "%d-%02d-%02d-%02d-%02d-%02d": six numbers joined by '-'.
bool IsTimePart(const std::string& text) {
    int groups = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t dash = text.find('-', start);
        if (dash == std::string::npos) dash = text.size();
        if (!AllDigits(text.substr(start, dash - start))) return false;
        ++groups;
        start = dash + 1;
    }
    return groups == 6;
}

// Where the part after the base name begins in one of our names: the base
// name and a '.', or, where the name was too long, the start of the base
// name, '-' and the hash of all of it. npos for other names.
size_t RestOfOwnName(const std::string& name, const std::string& base) {
    if (name.size() > base.size() + 1 && name.compare(0, base.size(), base) == 0 &&
        name[base.size()] == '.')
        return base.size() + 1;
    const std::string tail = "-" + NameHash(base) + ".";
    const size_t at = name.find(tail);
    if (at == std::string::npos || at > base.size() || name.compare(0, at, base, 0, at) != 0)
        return std::string::npos;
    return at + tail.size();
}

// The exact shape of one of our names: base "." session "." index "." time.
// Files of other base names that merely begin with ours are not ours.
bool ParseOwnName(const std::string& name, const std::string& base, int32_t& session,
                  int32_t& index) {
    const size_t start = RestOfOwnName(name, base);
    if (start == std::string::npos) return false;
    std::string rest = name.substr(start);
    size_t first = rest.find('.');
    if (first == std::string::npos) return false;
    size_t second = rest.find('.', first + 1);
    if (second == std::string::npos) return false;
    std::string session_text = rest.substr(0, first);
    std::string index_text = rest.substr(first + 1, second - first - 1);
    std::string time_text = rest.substr(second + 1);
    std::string sign_free = session_text.size() > 1 && session_text[0] == '-'
                                ? session_text.substr(1)
                                : session_text;
    if (!AllDigits(sign_free) || !AllDigits(index_text) || !IsTimePart(time_text)) return false;
    int s = 0;
    int i = 0;
    if (!ReadDecimalInt(session_text, s) || !ReadDecimalInt(index_text, i)) return false;
    session = s;
    index = i;
    return true;
}

}  // namespace

std::vector<SdPolicy::LogFileItem> SdPolicy::GetTargetFileList(const std::string& path) {
    std::string directory = DirectoryPart(path);
    std::string base = BasePart(path);
    std::vector<LogFileItem> items;
    // A shortened name keeps at least this much of the base name: the room
    // for a name there less the hash, its '-' and the longest part after the
    // base name (under 64 bytes).
    const size_t path_room = directory.size() < PATH_MAX ? PATH_MAX - 1 - directory.size() : 0;
    const size_t room = std::min<size_t>(NAME_MAX, path_room);
    const size_t kept_at_least = room > 1 + 16 + 64 ? room - 1 - 16 - 64 : 0;
    const std::string prefix = base.substr(0, std::min(base.size(), kept_at_least));
    for (const auto& name : os::utils::get_prefix_file_list(directory, prefix)) {
        int32_t session = 0;
        int32_t index = 0;
        if (ParseOwnName(name, base, session, index))
            items.push_back({directory + name, session, index});
    }
    std::sort(items.begin(), items.end(), [](const LogFileItem& a, const LogFileItem& b) {
        if (a.session_index != b.session_index) return a.session_index > b.session_index;
        return a.file_index > b.file_index;
    });
    return items;
}

std::string SdPolicy::GetLogFileName() {
    time_t now = std::time(nullptr);
    struct tm local {};
    os::utils::local_time(now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Shortened with a hash where too long, as the other file sinks' names
    // are: the session number grows with every process that reuses it.
    std::string name = FittingName(file_name_, "",
                                   "." + std::to_string(session_index_) + "." +
                                       std::to_string(file_count_) + "." + stamp);
    file_count_ += 1;
    return name;
}

std::vector<std::string> SdPolicy::GetMatchedFileList() {
    std::vector<LogFileItem> items = GetTargetFileList(file_name_);
    session_index_ = items.empty() ? 0 : items.front().session_index + 1;
    size_t keep = rotate_num_ > 0 ? static_cast<size_t>(rotate_num_) : 0;
    if (keep < items.size()) {
        for (size_t i = keep; i < items.size(); ++i) ::unlink(items[i].file_name.c_str());
        items.resize(keep);
    }
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.file_name);
    return names;
}

void SdPolicy::OnRotateStart() {
    std::vector<LogFileItem> fresh;
    for (auto& item : GetTargetFileList(file_name_)) {
        bool known = std::any_of(log_files_.begin(), log_files_.end(), [&](const LogFileItem& k) {
            return k.session_index == item.session_index && k.file_index == item.file_index;
        });
        if (!known) fresh.push_back(std::move(item));
    }
    log_files_.insert(log_files_.begin(), fresh.begin(), fresh.end());
    removed_files_.clear();
    size_t keep = rotate_num_ > 0 ? static_cast<size_t>(rotate_num_) : 0;
    if (log_files_.size() > keep) {
        for (size_t i = keep; i < log_files_.size(); ++i)
            removed_files_.push_back(log_files_[i].file_name);
        log_files_.resize(keep);
    }
}

}  // namespace vantor::vnlog
