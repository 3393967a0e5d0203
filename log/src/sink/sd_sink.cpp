#include "sd_sink.h"

#include "../log_error_no.h"
#include "sd_policy.h"

namespace vantor::vnlog {

bool RefuseRotateOnOpen(bool rotate_on_open) {
    if (!rotate_on_open) return true;
    VNLOG_SET_ERROR(KX_EINVAL);
    SetLastErrorMsg("cannot support rotate on open, as each time new log file created");
    return false;
}

SdSink::SdSink(const std::string& name) : FileBaseSink(name) {
    SetOwnFilePolicy(std::make_shared<SdPolicy>());
}

bool SdSink::OnConfigCheck() {
    return RefuseRotateOnOpen(rotate_on_open_);
}

}  // namespace vantor::vnlog
