// The SD-card policy: a new, separately named file per enable and per
// rotation, found again after a restart by its session and file indexes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_policy.h"

namespace vantor::vnlog {

class SdPolicy : public FilePolicy {
  public:
    struct LogFileItem {
        std::string file_name;
        int32_t session_index;
        int32_t file_index;
    };

    SdPolicy() { policy_name_ = "sd"; }

    std::string GetLogFileNameForTest(const std::string& candidate) override { return candidate; }
    std::string GetLockFileName() override { return HiddenSibling(file_name_, ".lock"); }
    std::string GetLogFileName() override;
    std::vector<std::string> GetMatchedFileList() override;
    RenameList GetRotateFileList() override { return {}; }
    std::vector<std::string> GetRemovedFileList() override { return removed_files_; }
    std::vector<std::string> GetCreateDirList() override { return {}; }
    std::vector<std::string> GetRemovedDirList() override { return {}; }
    bool OnConfigCheck() override { return true; }
    void OnRotateStart() override;

    // The files of path, newest first.
    static std::vector<LogFileItem> GetTargetFileList(const std::string& path);

    std::vector<std::string> removed_files_;
    std::vector<LogFileItem> log_files_;
    int32_t file_count_ = 0;
    int32_t session_index_ = -1;
};

}  // namespace vantor::vnlog
