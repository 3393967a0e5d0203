/*
 * Turns an application's format into log file names and works out from a list on disk, not from a
 * directory scan, which older files may go. GetLockFileName has to run first, because it sets the
 * path of that list for the other methods. On an enable, GetMatchedFileList supplies the files to
 * clean up. On a rotation, OnRotateStart trims the list and picks the files to delete, and
 * GetLogFileName then adds the new name. The list is read again from disk at each use, so no copy
 * in memory can go stale.
 */
#include "custom_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "../log_error_no.h"
#include "../os_utils.h"

namespace vantor::vnlog {

namespace {

std::string WithoutLineFeed(const std::string& entry) {
    if (!entry.empty() && entry.back() == '\n') return entry.substr(0, entry.size() - 1);
    return entry;
}

}  // namespace

// Values and functions are matched to their placeholders by position. The index is not reset, so a
// new format carries on the numbering.
void CustomPolicy::SetCustomFileNameFormat(
    const std::vector<std::string>& values,
    const std::vector<std::function<std::string()>>& functions, const std::string& format) {
    file_name_format_ = format;
    str_values_ = values;
    func_values_ = functions;
}

std::string CustomPolicy::GetLockFileName() {
    sort_file_name_ = HiddenSibling(file_name_, ".sort");
    return HiddenSibling(file_name_, ".lock");
}

// Each call uses up an index and records a name, so call it only when a new file is wanted. With
// file_name_ "/var/log/app", index 0 and one value "a", the format "%str.log" gives
// "/var/log/app.0.a.log".
std::string CustomPolicy::GetLogFileName() {
    const std::string& format = file_name_format_;
    std::string directory = DirectoryPart(file_name_);
    std::string base = BasePart(file_name_);
    std::string name =
        format.find("%name") == std::string::npos ? file_name_ + "." : directory;
    // Without %rotate the index goes in ahead of the format, so that successive names still
    // differ.
    if (format.find("%rotate") == std::string::npos) {
        name += std::to_string(rotate_index_);
        if (!format.empty()) name += ".";
    }
    size_t next_value = 0;
    size_t next_function = 0;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            name += format[i++];
            continue;
        }
        if (format.compare(i, 4, "%str") == 0) {
            if (next_value < str_values_.size()) name += str_values_[next_value];
            ++next_value;
            i += 4;
        } else if (format.compare(i, 5, "%func") == 0) {
            // The sink calls this with its mutex_ held, so a function here must not call the
            // sink's GetFormat or SetCustomFileNameFormat, which lock it again.
            if (next_function < func_values_.size() && func_values_[next_function])
                name += func_values_[next_function]();
            ++next_function;
            i += 5;
        } else if (format.compare(i, 5, "%name") == 0) {
            name += base;
            i += 5;
        } else if (format.compare(i, 7, "%rotate") == 0) {
            name += std::to_string(rotate_index_);
            i += 7;
        } else {
            // An unknown placeholder stays as text: "%d" comes out as "%d".
            name += '%';
            i += 1;
        }
    }
    // The index starts at 0 in each new policy, so a listed name can come up again. A taken "x"
    // becomes "x.appendage.0", then "x.appendage.1": the old suffix is cut off before the next is
    // added.
    for (uint64_t n = 0; FileNameIsExisted(name); ++n) {
        size_t appendage = name.find(".appendage.");
        if (appendage != std::string::npos) name.resize(appendage);
        name += ".appendage." + std::to_string(n);
    }
    if (FILE* sort = sort_file_.Opened(os::utils::open_file(sort_file_name_, true), sort_file_name_)) {
        std::string line = name + "\n";
        os::utils::write_file(sort, line.data(), static_cast<int>(line.size()));
        os::utils::close_file(sort);
    }
    rotate_index_ += 1;
    return name;
}

bool CustomPolicy::OnConfigCheck() {
    // The sort file's name taken by something else (a FIFO, whose open
    // would wait) refuses the enable with its reason, as the log file's does.
    const std::string sort = HiddenSibling(file_name_, ".sort");
    // A sort file that does not exist yet passes, since stat fails on it.
    struct stat st {};
    if (::stat(sort.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    SetLastErrorNoWithPos(__FILE__, __LINE__, KX_EACCESS);
    SetLastErrorMsg(sort + " (" + os::utils::reason_text(os::utils::kNotRegularFile) + ")");
    return false;
}

bool CustomPolicy::IsOwnEntry(const std::string& path) const {
    std::string directory = DirectoryPart(file_name_);
    return PathInside(path, directory) && path != sort_file_name_ &&
           path != HiddenSibling(file_name_, ".lock");
}

// The list itself is left alone, so names the enable deletes stay taken until a rotation trims
// them.
std::vector<std::string> CustomPolicy::GetMatchedFileList() {
    // Newest first, as the enable clean-up walks it.
    std::vector<std::string> matched;
    std::vector<std::string> entries = ReadStrFromSortFile();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::string path = WithoutLineFeed(*it);
        if (IsOwnEntry(path)) matched.push_back(path);
    }
    return matched;
}

// With rotate_num_ 3 and five entries, the first two are picked for removal and three are written
// back; GetLogFileName then adds the fourth.
void CustomPolicy::OnRotateStart() {
    removed_files_.clear();
    std::vector<std::string> entries = ReadStrFromSortFile();
    size_t keep = rotate_num_ > 0 ? static_cast<size_t>(rotate_num_) : 0;
    if (entries.size() <= keep) return;
    // The oldest beyond the rotate count go; with the new file the sink then
    // keeps the live file and rotate-count older ones, like its siblings.
    size_t picked = entries.size() - keep;
    for (size_t i = 0; i < picked; ++i) {
        std::string path = WithoutLineFeed(entries[i]);
        // An entry that is not the sink's own leaves the list, but its file is not deleted.
        if (!path.empty() && IsOwnEntry(path)) removed_files_.push_back(path);
    }
    std::vector<std::string> rest;
    for (size_t i = picked; i < entries.size(); ++i) {
        if (entries[i].empty()) continue;
        // The line feed is put back even on a last line that lacked it, or the next name would run
        // on from it.
        rest.push_back(WithoutLineFeed(entries[i]) + "\n");
    }
    WriteStrToSortFile(rest);
}

bool CustomPolicy::FileNameIsExisted(const std::string& name) {
    for (const auto& entry : ReadStrFromSortFile()) {
        if (WithoutLineFeed(entry) == name) return true;
    }
    return false;
}

// Entries keep their line feed, and an unfinished last line counts as one. A file that cannot be
// opened reads as an empty list.
std::vector<std::string> CustomPolicy::ReadStrFromSortFile() {
    std::vector<std::string> entries;
    FILE* file = sort_file_.Opened(os::utils::open_to_read(sort_file_name_), sort_file_name_);
    if (file == nullptr) return entries;
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') {
            entries.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) entries.push_back(line);
    std::fclose(file);
    return entries;
}

bool CustomPolicy::WriteStrToSortFile(const std::vector<std::string>& entries) {
    FILE* file = sort_file_.Opened(os::utils::open_to_write(sort_file_name_), sort_file_name_);
    if (file == nullptr) return false;
    // setvbuf has to come before any other use of the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    for (const auto& entry : entries)
        os::utils::write_file(file, entry.data(), static_cast<int>(entry.size()));
    std::fclose(file);
    return true;
}

}  // namespace vantor::vnlog
