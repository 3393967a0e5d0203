/*
 * Logs a failure if error level is enabled, then builds its error; the message is moved only after
 * the log call.
 */
#include "any_error.hpp"

#include "log.hpp"

namespace kxrt4 {

AnyError make_logged_error(Status status, const char* target, std::string message,
                           source_location location) {
    if (kxrt4_log::enabled(LogFilter::Error))
        kxrt4_log::log(LogFilter::Error, target, std::string_view(target), location.file_name(),
                       location.line(), message);
    return AnyError(status, std::move(message));
}

}  // namespace kxrt4
