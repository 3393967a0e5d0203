/* Versions: the runtime's own and the toolkit version recorded in a model. */
#ifndef KXRT4_VERSION_H
#define KXRT4_VERSION_H

#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Kxrt4ObjectHandle Kxrt4Version;

typedef struct Kxrt4SemanticVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    uint32_t reserved;
    const char* pre_release;
    const char* extra;
} Kxrt4SemanticVersion;

/* A text of the library file that tools find by its bytes. */
typedef struct Kxrt4StaticText {
    const char* data;
    uint64_t length;
} Kxrt4StaticText;

KXRT4_API extern const Kxrt4StaticText KXRT4_VERSION;
KXRT4_API extern const Kxrt4StaticText KXRT4_VERSION_WITH_TAG;
KXRT4_API extern const Kxrt4StaticText KXRT4_GIT_HASH;
KXRT4_API extern const Kxrt4StaticText KXRT4_GIT_HASH_WITH_TAG;
KXRT4_API extern const uint64_t KXRT4_SOURCE_DATE_EPOCH;
KXRT4_API extern const Kxrt4StaticText KXRT4_SOURCE_DATE_EPOCH_WITH_TAG;

KXRT4_API Kxrt4Status kxrt4GetToolkitVersion(Kxrt4Version* out);
KXRT4_API Kxrt4Status kxrt4VersionGetSemantic(Kxrt4Version version, Kxrt4SemanticVersion* out);
KXRT4_API Kxrt4Status kxrt4VersionGetCString(Kxrt4Version version, const char** out);
KXRT4_API Kxrt4Status kxrt4VersionGetCommitHash(Kxrt4Version version, const char** out);
/* *out = -1, 0 or 1 as lhs is less than, equal to or greater than rhs. */
KXRT4_API Kxrt4Status kxrt4VersionCompare(Kxrt4Version lhs, Kxrt4Version rhs, int32_t* out);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_VERSION_H */
