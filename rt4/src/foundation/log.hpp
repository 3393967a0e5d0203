// The runtime's logging facade: every record goes through here to the one
// installed logger. Records carry a target naming the module that made them.
#pragma once

#include <fmt/format.h>

#include <iterator>

#include <cstdint>
#include <optional>
#include <string_view>

#include "env_config.hpp"

namespace kxrt4_log {

using kxrt4::LogFilter;

// Whether a record of this level can pass the facade's maximum level.
bool enabled(LogFilter level);

// Hands one record to the installed logger. A null module path reads as
// "unknown_module", a null file as "unknown_file".
void log(LogFilter level, std::string_view target, std::optional<std::string_view> module_path,
         const char* file, uint32_t line, std::string_view message);

}  // namespace kxrt4_log

// The message is formatted into a stack buffer: an ordinary record costs no
// allocation, and nothing is formatted when the level is off.
#define KXRT4_LOG_AT(level, target, ...)                                                     \
    do {                                                                                     \
        if (::kxrt4_log::enabled(level)) {                                                   \
            ::fmt::memory_buffer kxrt4_log_message_;                                         \
            ::fmt::format_to(std::back_inserter(kxrt4_log_message_), __VA_ARGS__);           \
            ::kxrt4_log::log(level, target, std::string_view(target), __FILE__, __LINE__,    \
                             std::string_view(kxrt4_log_message_.data(),                     \
                                              kxrt4_log_message_.size()));                   \
        }                                                                                    \
    } while (0)

#define KXRT4_LOG_ERROR(target, ...) KXRT4_LOG_AT(::kxrt4::LogFilter::Error, target, __VA_ARGS__)
#define KXRT4_LOG_WARN(target, ...) KXRT4_LOG_AT(::kxrt4::LogFilter::Warn, target, __VA_ARGS__)
#define KXRT4_LOG_INFO(target, ...) KXRT4_LOG_AT(::kxrt4::LogFilter::Info, target, __VA_ARGS__)
