// The "custom_file" sink type: file names follow an application format.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_base_sink.h"

namespace vantor::vnlog {

class CustomFileSink : public FileBaseSink {
  public:
    explicit CustomFileSink(const std::string& name);
    ~CustomFileSink() override;

    bool GetFormat(const std::string& key, std::string& value);
    void SetCustomFileNameFormat(const std::vector<std::string>& values,
                                 const std::vector<std::function<std::string()>>& functions,
                                 const std::string& format);
};

}  // namespace vantor::vnlog
