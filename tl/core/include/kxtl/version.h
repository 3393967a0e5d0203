#pragma once

#include <cstdint>

#include "kxtl/export.h"

// Set when the library is built. The tagged lines begin with a NUL byte, so
// they read as empty strings; the text after it names the symbol and value.
extern "C" {
KXTL_EXPORT extern const char *const KXTL_VERSION;
KXTL_EXPORT extern const char *const KXTL_GIT_HASH;
KXTL_EXPORT extern const std::int64_t KXTL_SOURCE_DATE_EPOCH;
KXTL_EXPORT extern const char *const KXTL_VERSION_WITH_TAG;
KXTL_EXPORT extern const char *const KXTL_GIT_HASH_WITH_TAG;
KXTL_EXPORT extern const char *const KXTL_SOURCE_DATE_EPOCH_WITH_TAG;
}

namespace kxtl {

KXTL_EXPORT const char *getKXTLVersion();
KXTL_EXPORT const char *getKXTLGitHash();
KXTL_EXPORT std::int64_t getKXTLSourceDateEpoch();

} // namespace kxtl
