// The runtime's logger object and the process-wide logger slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "env_config.hpp"
#include "handle.hpp"
#include "kxrt4/kxrt4_logger.h"

namespace kxrt4 {

class Kxrt4Logger : public handle::KindHeader<handle::ObjectKind::Logger> {
public:
    Kxrt4Logger(LogFilter level, Kxrt4LogCallback callback, void* user_data);

    // Makes the logger the process's logger: reads the settings, installs the
    // panic report, copies the logger into the slot and writes the start
    // notices and, with a log destination, the settings dump.
    static void Install(Kxrt4Logger& logger);
    // The same with the default logger: Info, each line to standard error.
    static void InstallDefault();

    LogFilter level() const { return level_.load(std::memory_order_relaxed); }

private:
    friend struct LoggerSlot;
    std::atomic<LogFilter> level_;
    std::mutex mutex_;
    Kxrt4LogCallback callback_;
    void* user_data_;
    std::string line_;
    uint64_t sequence_ = 1;
    std::string module_name_;
};

// Maps an exported level number; 5 and values above 6 are no level.
bool log_filter_from_c(Kxrt4LogLevel level, LogFilter& out);
Kxrt4LogLevel log_level_to_c(LogFilter level);

}  // namespace kxrt4

namespace kxrt4_log {
inline void install_logger(kxrt4::Kxrt4Logger& logger) { kxrt4::Kxrt4Logger::Install(logger); }
inline void install_default_logger() { kxrt4::Kxrt4Logger::InstallDefault(); }
}  // namespace kxrt4_log
