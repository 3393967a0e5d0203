// The status-text query and the reserved error-object entry points.
#include "enum_names.hpp"
#include "kxrt4/kxrt4_status.h"

extern "C" {

KXRT4_API const char* kxrt4StatusGetCString(Kxrt4Status status) {
    // A status without a name falls through to a fixed literal, so the caller still gets printable
    // text for a number outside the enum.
    if (auto name = kxrt4::status_names::CName(status)) return name->text;
    return "KXRT4_STATUS_NOT_RECOGNIZED";
}

// These four take no arguments and touch no state.
KXRT4_API Kxrt4Status kxrt4ErrorGetStatus(void) { return KXRT4_STATUS_NOT_IMPLEMENTED; }
KXRT4_API Kxrt4Status kxrt4ErrorGetCString(void) { return KXRT4_STATUS_NOT_IMPLEMENTED; }
KXRT4_API Kxrt4Status kxrt4ErrorTakeLast(void) { return KXRT4_STATUS_NOT_IMPLEMENTED; }
KXRT4_API Kxrt4Status kxrt4ErrorDestroy(void) { return KXRT4_STATUS_NOT_IMPLEMENTED; }

}  // extern "C"
