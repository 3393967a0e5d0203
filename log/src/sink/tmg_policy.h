// The TMG policy: each process writes its own live file beside the
// configured name; rotation moves live files into a store laid out by date
// and process, listed newest first in a hidden meta file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "file_policy.h"

namespace vantor::vnlog {

class TmgPolicy : public FilePolicy {
  public:
    TmgPolicy() { policy_name_ = "Tmg"; }
    ~TmgPolicy() override = default;

    std::string GetLogFileNameForTest(const std::string& candidate) override { return candidate; }
    std::string GetLockFileName() override { return lock_file_name_; }
    std::string GetLogFileName() override;
    std::vector<std::string> GetMatchedFileList() override;
    RenameList GetRotateFileList() override { return {{rotate_src_file_, rotate_dst_file_}}; }
    std::vector<std::string> GetRemovedFileList() override { return removed_file_list_; }
    std::vector<std::string> GetCreateDirList() override;
    std::vector<std::string> GetRemovedDirList() override { return removed_dir_list_; }
    bool OnConfigCheck() override;
    bool OnSinkEnable() override;
    void OnSinkDisable() override;

    // Whether every name made from file fits the system, whatever the pid
    // and the sequence number in it.
    static bool NamesFit(const std::string& file);

    bool SetStoreRootFormat(const std::string& format);
    void AssembleDirPath(const std::string& file, std::string& dir);
    void GetTmgRotateInfo(const std::vector<std::string>& entries, bool previous, int& next_index);
    void CreateNewRotateFile(const std::vector<std::string>& entries, std::string& name,
                             bool previous);
    void SaveMetaFile(const std::vector<std::string>& entries);
    std::vector<std::string> RealLoadMetaFile(const std::string& path);
    std::vector<std::string> LoadMetaFile();
    void RotateExistLogFile(const std::string& path);

    std::string store_root_path_;
    std::string meta_file_name_;
    std::vector<std::string> removed_file_list_;
    std::vector<std::string> removed_dir_list_;
    std::string rotate_src_file_;
    std::string rotate_dst_file_;
    std::string log_file_name_;
    std::string lock_file_name_;
    std::string file_lock_name_;
    FILE* file_lock_ = nullptr;
    int store_root_format_ = 0;
    int seq_ = 0;

  private:
    // Whether a listed store path is one this policy made: inside the store
    // root and named like our rotated files. Nothing else is ever deleted.
    bool IsOwnStoreEntry(const std::string& entry) const;
    // Whether another process still holds a lock of the run that wrote path.
    bool LiveFileInUse(const std::string& path) const;
    CompanionFile meta_file_{"meta"};
};

}  // namespace vantor::vnlog
