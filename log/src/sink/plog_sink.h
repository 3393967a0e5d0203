// Hands every record to the device's system log: the module name becomes the
// tag, the level the priority; "bind" routes a module to numbered buffers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fork_hooked_sink.h"

namespace vantor::vnlog {

class PlogSink : public ForkHookedSink {
  public:
    explicit PlogSink(const std::string& name);
    ~PlogSink() override;

    bool Save(std::shared_ptr<LogMsg>& msg) override;
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }
    // The system log takes each entry at once (its socket never makes a
    // writer wait for a reader), so a fork may wait for a print in progress:
    // the child then finds neither this lock nor the system log's held.
    void LockForFork() override { bind_mutex_.lock(); }
    void UnlockAfterFork() override { bind_mutex_.unlock(); }
    // Each record is printed whole in Save: nothing is held back.
    void ForgetPendingAfterFork() override {}

    bool ConfigSetModuleBind(const std::string& key, const std::string& value);
    bool ConfigGetModuleBind(const std::string& key, std::string& value);
    static bool CheckParam(const std::string& value);

  private:
    std::unordered_map<uint64_t, std::vector<uint8_t>> module_binds_;
    std::unordered_map<uint64_t, std::string> module_names_;
    std::mutex bind_mutex_;
};

}  // namespace vantor::vnlog
