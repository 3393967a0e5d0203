// The status of every exported function, inside the runtime.
#pragma once

#include <cstdint>

#include "kxrt4/kxrt4_status.h"

namespace kxrt4 {

// The numbers are what C callers receive, since to_c passes them on unchanged; a renumbered member
// would arrive there as another status.
enum class Status : int32_t {
    Ok = 0,
    DynamicValue = -1,
    NullObject = -2,
    InvalidArgument = -3,
    FailedPrecondition = -4,
    NotFound = -5,
    AlreadyExists = -6,
    UndefinedBehavior = -7,
    ResourceExhausted = -8,
    IoError = -9,
    OsError = -10,
    BadData = -11,
    InternalError = -12,
    Panic = -13,
    NotSupported = -14,
    NotImplemented = -15,
    Unknown = -16,
};

// A plain cast, not a lookup: nothing here checks that both enums agree.
constexpr Kxrt4Status to_c(Status s) { return static_cast<Kxrt4Status>(s); }

}  // namespace kxrt4
