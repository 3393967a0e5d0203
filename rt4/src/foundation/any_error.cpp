#include "any_error.hpp"

#include "log.hpp"

namespace kxrt4 {

AnyError make_logged_error(Status status, const char* target, std::string message) {
    KXRT4_LOG_ERROR(target, "{}", message);
    return AnyError(status, std::move(message));
}

}  // namespace kxrt4
