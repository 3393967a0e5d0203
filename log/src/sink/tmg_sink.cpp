#include "tmg_sink.h"

#include "../log_error_no.h"
#include "../os_utils.h"
#include "sd_sink.h"

namespace vantor::vnlog {

TmgSink::TmgSink(const std::string& name) : FileBaseSink(name) {
    using namespace std::placeholders;
    RegConfigSetFunc("StoreRoot", std::bind(&TmgSink::SetStoreRootPath, this, _1, _2));
    RegConfigGetFunc("StoreRoot", std::bind(&TmgSink::GetStoreRootPath, this, _1, _2));
    RegConfigSetFunc("DirFormat", std::bind(&TmgSink::SetStoreRootPathFormat, this, _1, _2));
    RegConfigGetFunc("DirFormat", std::bind(&TmgSink::GetStoreRootPathFormat, this, _1, _2));
    tmg_policy_ = std::make_shared<TmgPolicy>();
    SetOwnFilePolicy(tmg_policy_);
}

TmgSink::~TmgSink() = default;

bool TmgSink::OnConfigCheck() {
    return RefuseRotateOnOpen(rotate_on_open_);
}

bool TmgSink::FileNameFits(const std::string& file) {
    return TmgPolicy::NamesFit(file);
}

// The store's settings are set and read under the sink's lock, which its
// enable and rotations take to read them: hosts' threads may set them at
// once. The path is looked at before the lock: no record waits on the disk.
bool TmgSink::SetStoreRootPath(const std::string&, const std::string& value) {
    if (!CheckFileName(value)) return false;
    if (!os::utils::access_path(value)) {
        std::string message = "cannot access path: " + value;
        VNLOG_SET_ERROR(KX_EACCESS);
        SetLastErrorMsg(message);
        ErrorOutput("TmgSink::SetStoreRootPath " + message + "\n");
        return false;
    }
    std::string root = value;
    if (root.back() != '/' && root.back() != '\\') root += "/";
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kNotOnTheWayOut
    store_root_ = root;
    tmg_policy_->store_root_path_ = store_root_;
    return true;
}

bool TmgSink::GetStoreRootPath(const std::string&, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kNotOnTheWayOut
    value = store_root_;
    return true;
}

bool TmgSink::SetStoreRootPathFormat(const std::string&, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kNotOnTheWayOut
    dir_format_ = value;
    return tmg_policy_->SetStoreRootFormat(dir_format_);
}

bool TmgSink::GetStoreRootPathFormat(const std::string&, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kNotOnTheWayOut
    value = dir_format_;
    return true;
}

}  // namespace vantor::vnlog
