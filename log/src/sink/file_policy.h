// The policy of a file sink: which file to write, which lock file
// serialises the writers, and what a rotation renames, deletes and creates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantor::vnlog {

class FilePolicy {
  public:
    using RenameList = std::vector<std::pair<std::string, std::string>>;

    // The virtual operations keep this order: policies installed from outside
    // the library rely on it.
    virtual ~FilePolicy() = default;
    virtual std::string GetLogFileNameForTest(const std::string& candidate) = 0;
    virtual std::string GetLockFileName() = 0;
    virtual std::string GetLogFileName() = 0;
    virtual std::vector<std::string> GetMatchedFileList() = 0;
    virtual RenameList GetRotateFileList() = 0;
    virtual std::vector<std::string> GetRemovedFileList() = 0;
    virtual std::vector<std::string> GetCreateDirList() { return {}; }
    virtual std::vector<std::string> GetRemovedDirList() { return {}; }
    virtual bool OnConfigCheck() = 0;
    virtual bool OnSinkEnable() { return true; }
    virtual void OnSinkDisable() {}
    virtual void OnRotateStart() {}
    virtual void OnRotateEnd() {}

    int32_t rotate_num_ = 1;
    uint64_t max_size_ = 0;
    std::string file_name_;
    std::string policy_name_;
};

using FilePolicyPtr = std::shared_ptr<FilePolicy>;

// Path helpers shared by the policies: the directory part keeps its last '/'
// (empty without one), the base name is what follows it.
std::string DirectoryPart(const std::string& path);
std::string BasePart(const std::string& path);
// Directory part, prefix, base name, suffix. Where that is too long for the
// system, the base name is cut and a hash of all of it added before the
// suffix, so that every log name the system takes has companions that fit.
std::string FittingName(const std::string& path, const std::string& prefix,
                        const std::string& suffix);
// The 16 hex digits of the hash a shortened name carries after a '-'.
std::string NameHash(const std::string& base);
// The hidden companion files: FittingName with the prefix '.'.
std::string HiddenSibling(const std::string& path, const std::string& suffix);

// A policy's own file beside the log files (its list of them): an open's
// refusal of a name that is no regular file (a FIFO, whose open would
// wait) is told once while it lasts, the rotations going on without the
// list.
class CompanionFile {
  public:
    explicit CompanionFile(const char* what) : what_(what) {}
    // The file as opened, null with errno when refused.
    FILE* Opened(FILE* opened, const std::string& path);

  private:
    const char* what_;
    bool refusal_told_ = false;
};
// The rotated file of index k: path.k, shortened as FittingName does.
std::string RotatedName(const std::string& path, int index);
// Reads a decimal int the strtol way (blanks and a sign allowed, stops at the
// first non-digit); false without digits or outside the int32 range.
bool ReadDecimalInt(const std::string& text, int& value);
// Whether path stays inside directory: it begins with it and names no ".."
// component, so a listed path can never lead out of it.
bool PathInside(const std::string& path, const std::string& directory);

// The suffixes k of the existing rotated files path.k, newest first.
std::vector<int> GetIndexList(const std::string& path);

// The live file plus rotated files .0 (newest) to .N-1, shifted at rotation.
class FixedRotatePolicy : public FilePolicy {
  public:
    FixedRotatePolicy() { policy_name_ = "FixedRotate"; }
    std::string GetLogFileNameForTest(const std::string& candidate) override { return candidate; }
    std::string GetLockFileName() override;
    std::string GetLogFileName() override { return file_name_; }
    std::vector<std::string> GetMatchedFileList() override;
    RenameList GetRotateFileList() override;
    std::vector<std::string> GetRemovedFileList() override { return {}; }
    bool OnConfigCheck() override { return true; }
};

// The live file plus rotated files with ever-increasing suffixes.
class MonoRotatePolicy : public FilePolicy {
  public:
    MonoRotatePolicy() { policy_name_ = "MonoRotate"; }
    std::string GetLogFileNameForTest(const std::string& candidate) override { return candidate; }
    std::string GetLockFileName() override;
    std::string GetLogFileName() override { return file_name_; }
    std::vector<std::string> GetMatchedFileList() override;
    RenameList GetRotateFileList() override;
    std::vector<std::string> GetRemovedFileList() override { return removed_files_; }
    bool OnConfigCheck() override { return true; }

    std::vector<std::string> removed_files_;
};

}  // namespace vantor::vnlog
