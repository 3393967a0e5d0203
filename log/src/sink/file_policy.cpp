/*
 * Works out the companion files of a log file: its lock file, its rotated files and the renames a
 * rotation needs. Their names come from FittingName, through HiddenSibling or RotatedName, so the
 * name built for a rotation is the one GetIndexList recognises when it reads the directory back.
 * The policies rename and delete nothing here; they return lists for a caller to carry out.
 * MonoRotatePolicy fills removed_files_ while planning the renames, so its removal list is current
 * only after GetRotateFileList has run.
 */
#include "file_policy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../log_report.h"
#include "../os_utils.h"

namespace vantor::vnlog {

namespace {

constexpr int kMaxRotateSuffix = 9998;
// Suffixes run from 0 to 9998, so two gaps above 4999 cannot both fit and at most one place in a
// sorted list counts as the wrap. An unbroken run that has wrapped shows such a gap as long as it
// holds no more than 5000 files.
constexpr int kWrapGap = 4999;

}  // namespace

std::string DirectoryPart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BasePart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Shortened names already on disk are found again by recomputing this hash, so changing it would
// leave them unrecognised. The zero padding keeps it at 16 digits, the width FittingName reserves.
std::string NameHash(const std::string& base) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : base) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string FittingName(const std::string& path, const std::string& prefix,
                        const std::string& suffix) {
    const std::string directory = DirectoryPart(path);
    const std::string base = BasePart(path);
    std::string name = prefix + base + suffix;
    // PATH_MAX counts the terminating null, hence the 1 taken off; the comparison first keeps the
    // unsigned subtraction from wrapping under a very long directory.
    const size_t path_room = directory.size() < PATH_MAX ? PATH_MAX - 1 - directory.size() : 0;
    const size_t room = std::min<size_t>(NAME_MAX, path_room);
    if (name.size() <= room) return directory + name;
    // Too long for the system beside a name that fits: the start of the
    // name and a hash of all of it, the same in every process.
    const std::string digits = NameHash(base);
    const size_t fixed = prefix.size() + 1 + 16 + suffix.size();
    // With NAME_MAX 255, a 255-character base, prefix "." and suffix ".lock", fixed is 23 and keep
    // 232, which fills the 255 exactly. A longer suffix keeps less of the base.
    const size_t keep = room > fixed ? std::min(base.size(), room - fixed) : 0;
    std::string shortened = prefix + base.substr(0, keep) + "-" + digits + suffix;
    // Beside the longest paths even that is too long: the file is opened
    // relative to its directory then, and the usual name is the shorter.
    if (shortened.size() > path_room && name.size() <= NAME_MAX) return directory + name;
    return directory + shortened;
}

std::string HiddenSibling(const std::string& path, const std::string& suffix) {
    return FittingName(path, ".", suffix);
}

std::string RotatedName(const std::string& path, int index) {
    return FittingName(path, "", "." + std::to_string(index));
}

bool ReadDecimalInt(const std::string& text, int& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE left in place would reject a good
    // number.
    errno = 0;
    long number = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

// Judges the text only: symbolic links are not resolved, and the directory itself does not count
// as inside.
bool PathInside(const std::string& path, const std::string& directory) {
    if (path.compare(0, directory.size(), directory) != 0) return false;
    std::string rest = path.substr(directory.size());
    // A relative directory never holds an absolute path; below a directory,
    // doubled slashes name the same place.
    if (directory.empty() && !rest.empty() && rest[0] == '/') return false;
    rest.erase(0, rest.find_first_not_of('/'));
    if (rest.empty()) return false;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        // Only a whole component ".." is refused; a name such as "a..b" passes.
        if (rest.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    return true;
}

std::vector<int> GetIndexList(const std::string& path) {
    std::string directory = DirectoryPart(path);
    // Every rotated name begins with what the one of the longest suffix
    // keeps of the base name.
    std::string base = BasePart(path);
    std::string longest = BasePart(RotatedName(path, kMaxRotateSuffix));
    size_t common = 0;
    while (common < base.size() && common < longest.size() && base[common] == longest[common])
        ++common;
    std::vector<int> suffixes;
    for (const auto& name : os::utils::get_prefix_file_list(directory, base.substr(0, common))) {
        size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot + 1 >= name.size()) continue;
        std::string digits = name.substr(dot + 1);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        // At most nine digits also keeps atoi within the range of int.
        if (digits.size() > 9) continue;  // far above the largest suffix
        int k = std::atoi(digits.c_str());
        if (k > kMaxRotateSuffix) continue;
        // The usual name.k, or the shortened name this index is given.
        const bool usual = dot == base.size() && name.compare(0, base.size(), base) == 0;
        if (usual || BasePart(RotatedName(path, k)) == name) suffixes.push_back(k);
    }
    std::sort(suffixes.begin(), suffixes.end(), std::greater<int>());
    size_t wrap = 0;
    for (size_t p = 1; p < suffixes.size(); ++p) {
        // Sorted 9998, 9997, 1, 0 has its gap before the 1, so wrap is 2 and the result is 1, 0,
        // 9998, 9997: the low suffixes were given after the wrap and are newer.
        if (suffixes[p - 1] - suffixes[p] > kWrapGap) wrap = p;
    }
    if (wrap == 0) return suffixes;
    std::vector<int> ordered(suffixes.begin() + static_cast<long>(wrap), suffixes.end());
    ordered.insert(ordered.end(), suffixes.begin(), suffixes.begin() + static_cast<long>(wrap));
    return ordered;
}

std::string FixedRotatePolicy::GetLockFileName() {
    return HiddenSibling(file_name_, ".lock");
}

std::vector<std::string> FixedRotatePolicy::GetMatchedFileList() {
    std::vector<std::string> files{file_name_};
    for (int k = 0; k < rotate_num_; ++k) files.push_back(RotatedName(file_name_, k));
    return files;
}

FilePolicy::RenameList FixedRotatePolicy::GetRotateFileList() {
    RenameList plan{{file_name_, RotatedName(file_name_, 0)}};
    // With rotate_num_ 3 the plan is live to .0, .0 to .1, .1 to .2. It has to be carried out from
    // the back, since renaming the live file first would overwrite .0 before it had moved on.
    for (int k = 0; k + 2 <= rotate_num_; ++k)
        plan.emplace_back(RotatedName(file_name_, k), RotatedName(file_name_, k + 1));
    return plan;
}

std::string MonoRotatePolicy::GetLockFileName() {
    return HiddenSibling(file_name_, ".lock");
}

std::vector<std::string> MonoRotatePolicy::GetMatchedFileList() {
    std::vector<std::string> files{file_name_};
    for (int k : GetIndexList(file_name_)) files.push_back(RotatedName(file_name_, k));
    return files;
}

FilePolicy::RenameList MonoRotatePolicy::GetRotateFileList() {
    std::vector<int> index = GetIndexList(file_name_);
    removed_files_.clear();
    // The list is newest first, so what lies past the first rotate_num_ - 1 entries is oldest; the
    // file about to be rotated takes the remaining place. With rotate_num_ 3 and suffixes 7, 6, 5,
    // only 5 is listed for removal and the live file becomes 8.
    for (size_t p = rotate_num_ > 1 ? static_cast<size_t>(rotate_num_ - 1) : 0; p < index.size();
         ++p) {
        removed_files_.push_back(RotatedName(file_name_, index[p]));
    }
    int next = index.empty() ? 0 : index[0] + 1;
    if (next > kMaxRotateSuffix) next = 0;
    return {{file_name_, RotatedName(file_name_, next)}};
}

FILE* CompanionFile::Opened(FILE* opened, const std::string& path) {
    if (opened != nullptr) {
        refusal_told_ = false;
    } else if (errno == os::utils::kNotRegularFile && !refusal_told_) {
        refusal_told_ = true;
        ReportError(__FILE__, __LINE__, "cannot use %s file: %s (%s)", what_, path.c_str(),
                    os::utils::reason_text(errno));
    }
    return opened;
}

}  // namespace vantor::vnlog
