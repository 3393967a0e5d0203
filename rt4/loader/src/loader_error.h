// What every part of the model loader shares: its error value, made and
// logged under the target of the module that makes it.
#pragma once

#include <string>
#include <utility>

#include "any_error.hpp"

namespace kxrt4_loader {

using kxrt4::AnyError;
using kxrt4::Result;
using kxrt4::Status;

// Both record the file and line of their caller.
inline AnyError Err(Status status, const char* target, std::string message,
                    kxrt4::source_location location = kxrt4::source_location::current()) {
    // The location is handed on explicitly. Left out, the default argument of make_logged_error,
    // if it has one, would be evaluated here and every error would carry this line.
    return kxrt4::make_logged_error(status, target, std::move(message), location);
}
// Fixes the status to BadData, for callers that need only a target and a message.
inline AnyError BadData(const char* target, std::string message,
                        kxrt4::source_location location = kxrt4::source_location::current()) {
    // The caller's location goes through Err unchanged, because a default argument is evaluated at
    // the call that omits it, and here that would be this function.
    return Err(Status::BadData, target, std::move(message), location);
}

namespace target {
// Pointers to string literals, valid for the whole run, so an error or a log record may hold one
// without copying the text.
inline constexpr const char* kUnified = "kxrt4_mem::unified";
// The ELF magic test at the entry points reports under this target, while failures inside
// container parsing use kParsing.
inline constexpr const char* kLoaderParsing = "kxrt4_loader::parsing";
inline constexpr const char* kParsing = "kxrt4_loader::kxm4::parsing";
inline constexpr const char* kKxm = "kxrt4_loader::kxm4::conversion::kxm";
inline constexpr const char* kKxmHeader = "kxrt4_loader::kxm4::conversion::kxm_header";
inline constexpr const char* kDescription = "kxrt4_loader::kxm4::conversion::description";
inline constexpr const char* kVersion = "kxrt4_loader::kxm4::conversion::version";
inline constexpr const char* kMemspace = "kxrt4_loader::kxm4::conversion::memspace";
inline constexpr const char* kQuantization = "kxrt4_loader::kxm4::conversion::quantization";
inline constexpr const char* kTypes = "kxrt4_loader::kxm4::conversion::types";
inline constexpr const char* kVariable = "kxrt4_loader::kxm4::conversion::variable";
inline constexpr const char* kNode = "kxrt4_loader::kxm4::conversion::node";
inline constexpr const char* kJitNode = "kxrt4_loader::kxm4::conversion::jit_node";
inline constexpr const char* kUtils = "kxrt4_loader::kxm4::conversion::utils";
inline constexpr const char* kGraphSpu = "kxrt4_graph::spu";
inline constexpr const char* kGraphCommonInfo = "kxrt4_graph::common_info";
}  // namespace target

}  // namespace kxrt4_loader
