// Hands every record to the device's system log: the module name becomes the
// tag, the level the priority; "bind" routes a module to numbered buffers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base_sink.h"

namespace vantor::vnlog {

class PlogSink : public BaseSink {
  public:
    explicit PlogSink(const std::string& name);
    ~PlogSink() override;

    bool Save(std::shared_ptr<LogMsg>& msg) override;
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }

    bool ConfigSetModuleBind(const std::string& key, const std::string& value);
    bool ConfigGetModuleBind(const std::string& key, std::string& value);
    static bool CheckParam(const std::string& value);

  private:
    std::unordered_map<uint64_t, std::vector<uint8_t>> module_binds_;
    std::unordered_map<uint64_t, std::string> module_names_;
    std::mutex bind_mutex_;
};

}  // namespace vantor::vnlog
