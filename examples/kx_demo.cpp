// Demonstration program: logs through the exported wrapper to the console.
#include <cstdint>

#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "DEMO";

}  // namespace

int main() {
    VantorLogWrapper* log = VantorLogWrapper::Instance();
    if (!log->SetLogLevel(kModule, log_info)) return 1;

    VNLOG_FMT(kModule, log_info, "kx_demo started: {} {}", "log library", "ready");
    VNLOG_PRINTF(kModule, log_warn, "module %s logs at level %d and above", kModule,
                 static_cast<int>(log->GetLogLevel(kModule)));
    const uint8_t header[] = {0x4B, 0x58, 0x4D, 0x34};
    VNLOG_BINARY(kModule, log_info, "model header", header, static_cast<int>(sizeof(header)));
    VNLOG_STREAM(kModule, log_info) << "stream logging: " << 3 << " ways of logging shown";
    VNLOG_FMT(kModule, log_debug, "this debug record is filtered out");

    // Every record above is on the console before the program ends.
    log->SendFlushMarker(__FILE__, __LINE__);
    return 0;
}
