// Helpers shared by the runtime's internal tests. Under CTest every case runs
// in its own process, so the process-wide state (settings, march, logger)
// starts fresh in each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logger.hpp"

namespace rt4_test {

struct CapturedRecord {
    std::string line;
    std::string module;
    uint32_t level;
    uint64_t sequence;
};

// A logger whose callback keeps every delivered line.
class LogCapture {
public:
    explicit LogCapture(kxrt4::LogFilter level = kxrt4::LogFilter::Info)
        : logger_(level, &LogCapture::callback, this) {}

    void install() { kxrt4::Kxrt4Logger::Install(logger_); }
    kxrt4::Kxrt4Logger& logger() { return logger_; }

    std::vector<CapturedRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // Lines that contain the text.
    size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : records_)
            if (r.line.find(text) != std::string::npos) ++n;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

private:
    static int64_t callback(const char* line, size_t length, const char* module, uint32_t level,
                            uint64_t sequence, uint64_t, uint64_t, void* user_data) {
        auto* self = static_cast<LogCapture*>(user_data);
        std::lock_guard lock(self->mutex_);
        self->records_.push_back({std::string(line, length), module, level, sequence});
        return 0;
    }

    kxrt4::Kxrt4Logger logger_;
    std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// A directory of its own for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rt4_test_XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace rt4_test
