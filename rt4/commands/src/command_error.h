// How the command code makes an error: with its status, logged at once under
// the target of the module that makes it (the commands' own by default), and
// recorded at the caller's file and line.
#pragma once

#include <string>
#include <utility>

#include "any_error.hpp"

namespace kxrt4_cmd {

inline constexpr const char* kCommandTarget = "kxrt4_cmd::command";

inline kxrt4::AnyError Fail(kxrt4::Status status, std::string message, const char* target = kCommandTarget,
                            kxrt4::source_location location = kxrt4::source_location::current()) {
    return kxrt4::make_logged_error(status, target, std::move(message), location);
}

}  // namespace kxrt4_cmd
