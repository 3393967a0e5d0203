// The policy of the custom file sink: every new file gets a name made from
// an application-supplied format, recorded in a hidden sort file that lists
// the sink's files oldest first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_policy.h"

namespace vantor::vnlog {

class CustomPolicy : public FilePolicy {
  public:
    CustomPolicy() { policy_name_ = "custom"; }

    std::string GetLogFileNameForTest(const std::string& candidate) override { return candidate; }
    std::string GetLockFileName() override;
    std::string GetLogFileName() override;
    std::vector<std::string> GetMatchedFileList() override;
    RenameList GetRotateFileList() override { return {}; }
    std::vector<std::string> GetRemovedFileList() override { return removed_files_; }
    bool OnConfigCheck() override;
    void OnRotateStart() override;

    void SetCustomFileNameFormat(const std::vector<std::string>& values,
                                 const std::vector<std::function<std::string()>>& functions,
                                 const std::string& format);
    bool FileNameIsExisted(const std::string& name);
    std::vector<std::string> ReadStrFromSortFile();
    bool WriteStrToSortFile(const std::vector<std::string>& entries);

    std::string file_name_format_;
    std::vector<std::string> str_values_;
    std::vector<std::function<std::string()>> func_values_;
    uint64_t rotate_index_ = 0;
    std::string sort_file_name_;
    std::vector<std::string> removed_files_;

  private:
    // A sort-file entry is deleted only when it lies in the sink's own
    // directory and is none of its companion files.
    bool IsOwnEntry(const std::string& path) const;
    CompanionFile sort_file_{"sort"};
};

}  // namespace vantor::vnlog
