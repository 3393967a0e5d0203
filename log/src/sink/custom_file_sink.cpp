#include "custom_file_sink.h"

#include "custom_policy.h"

namespace vantor::vnlog {

CustomFileSink::CustomFileSink(const std::string& name) : FileBaseSink(name) {
    using namespace std::placeholders;
    SetFilePolicy(std::make_shared<CustomPolicy>());
    RegConfigGetFunc("CustomFileFormat", std::bind(&CustomFileSink::GetFormat, this, _1, _2));
}

CustomFileSink::~CustomFileSink() = default;

bool CustomFileSink::GetFormat(const std::string&, std::string& value) {
    if (auto* policy = dynamic_cast<CustomPolicy*>(file_policy_.get()))
        value = policy->file_name_format_;
    return true;
}

void CustomFileSink::SetCustomFileNameFormat(
    const std::vector<std::string>& values,
    const std::vector<std::function<std::string()>>& functions, const std::string& format) {
    if (auto* policy = dynamic_cast<CustomPolicy*>(file_policy_.get()))
        policy->SetCustomFileNameFormat(values, functions, format);
}

}  // namespace vantor::vnlog
