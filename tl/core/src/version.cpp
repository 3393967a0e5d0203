#include "kxtl/version.h"

#include "kxtl_build_info.h"

#define KXTL_STRINGIFY_VALUE(x) #x
#define KXTL_STRINGIFY(x) KXTL_STRINGIFY_VALUE(x)

namespace {
// A NUL first, so the symbols read as empty strings; the rest is there for a
// plain search of the library file.
const char versionTag[] = "\0\nKXTL_VERSION = \"" KXTL_BUILD_VERSION "\"\n";
const char gitHashTag[] = "\0\nKXTL_GIT_HASH = \"" KXTL_BUILD_GIT_HASH "\"\n";
const char sourceDateEpochTag[] = "\0\nKXTL_SOURCE_DATE_EPOCH = " KXTL_STRINGIFY(KXTL_BUILD_SOURCE_DATE_EPOCH) "\n";
} // namespace

extern "C" {
const char *const KXTL_VERSION = KXTL_BUILD_VERSION;
const char *const KXTL_GIT_HASH = KXTL_BUILD_GIT_HASH;
const std::int64_t KXTL_SOURCE_DATE_EPOCH = KXTL_BUILD_SOURCE_DATE_EPOCH;
const char *const KXTL_VERSION_WITH_TAG = versionTag;
const char *const KXTL_GIT_HASH_WITH_TAG = gitHashTag;
const char *const KXTL_SOURCE_DATE_EPOCH_WITH_TAG = sourceDateEpochTag;
}

namespace kxtl {

const char *getKXTLVersion() { return KXTL_VERSION; }
const char *getKXTLGitHash() { return KXTL_GIT_HASH; }
std::int64_t getKXTLSourceDateEpoch() { return KXTL_SOURCE_DATE_EPOCH; }

} // namespace kxtl
