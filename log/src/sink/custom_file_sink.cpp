#include "custom_file_sink.h"

#include "custom_policy.h"

namespace vantor::vnlog {

CustomFileSink::CustomFileSink(const std::string& name) : FileBaseSink(name) {
    using namespace std::placeholders;
    SetOwnFilePolicy(std::make_shared<CustomPolicy>());
    RegConfigGetFunc("CustomFileFormat", std::bind(&CustomFileSink::GetFormat, this, _1, _2));
}

CustomFileSink::~CustomFileSink() = default;

// The format is read and set under the sink's lock, which the names made
// from it take: hosts' threads may set and read it at once.
bool CustomFileSink::GetFormat(const std::string&, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kNotOnTheWayOut
    if (auto* policy = dynamic_cast<CustomPolicy*>(file_policy_.get()))
        value = policy->file_name_format_;
    return true;
}

void CustomFileSink::SetCustomFileNameFormat(
    const std::vector<std::string>& values,
    const std::vector<std::function<std::string()>>& functions, const std::string& format) {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kNotOnTheWayOut
    if (auto* policy = dynamic_cast<CustomPolicy*>(file_policy_.get()))
        policy->SetCustomFileNameFormat(values, functions, format);
}

}  // namespace vantor::vnlog
