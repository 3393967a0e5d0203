/* The public headers are plain C: a C host compiles against them. */
#include "kxrt4/kxrt4.h"

int rt4_c_host_status_is_named(void) {
    Kxrt4Version version = {0, 0};
    const char* text = 0;
    if (kxrt4GetToolkitVersion(&version) != KXRT4_STATUS_OK) return 0;
    if (kxrt4VersionGetCString(version, &text) != KXRT4_STATUS_OK) return 0;
    return text != 0 && kxrt4StatusGetCString(KXRT4_STATUS_OK)[0] == 'K' &&
           KXRT4_MEM_IAPI.free != 0;
}
