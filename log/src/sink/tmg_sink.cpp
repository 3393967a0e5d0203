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
    SetFilePolicy(tmg_policy_);
}

TmgSink::~TmgSink() = default;

bool TmgSink::OnConfigCheck() {
    return RefuseRotateOnOpen(rotate_on_open_);
}

bool TmgSink::FileNameFits(const std::string& file) {
    return TmgPolicy::NamesFit(file);
}

bool TmgSink::SetStoreRootPath(const std::string&, const std::string& value) {
    if (!CheckFileName(value)) return false;
    if (!os::utils::access_path(value)) {
        std::string message = "cannot access path: " + value;
        VNLOG_SET_ERROR(KX_EACCESS);
        SetLastErrorMsg(message);
        ErrorOutput("TmgSink::SetStoreRootPath " + message + "\n");
        return false;
    }
    store_root_ = value;
    if (store_root_.back() != '/' && store_root_.back() != '\\') store_root_ += "/";
    tmg_policy_->store_root_path_ = store_root_;
    return true;
}

bool TmgSink::GetStoreRootPath(const std::string&, std::string& value) {
    value = store_root_;
    return true;
}

bool TmgSink::SetStoreRootPathFormat(const std::string&, const std::string& value) {
    dir_format_ = value;
    return tmg_policy_->SetStoreRootFormat(dir_format_);
}

bool TmgSink::GetStoreRootPathFormat(const std::string&, std::string& value) {
    value = dir_format_;
    return true;
}

}  // namespace vantor::vnlog
