// Reads the log library's optional JSON configuration file, checks every key
// and keeps the checked values; the facade applies them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_level.h"

namespace vantor::vnlog {

// The settings that belong to no single module or sink, as GetConfigParams hands them out.
struct GlobalJsonOptions {
    // Stays log_never when no valid global_level was read.
    LogLevel global_level = log_never;
    std::string app_name;
    std::string prefix_format;
};

// One element of the sink array.
struct SinkJsonOptions {
    std::string sink_name;
    // 0 or 1 once parsed.
    int32_t enable = 0;
    std::string file_name;
    uint64_t max_size = 0;
    uint32_t rotate_number = 0;
    // Filled for the tmg sink only, as is dir_format.
    std::string store_path;
    std::string dir_format;
};

class ConfigManager {
  public:
    ConfigManager();

    // True also when the file cannot be opened; false for a syntax error or a refused value.
    bool Load(const std::string& path);
    bool ParseConfigJson(const nlohmann::json& doc);
    // This parser and the next two expect mutex_ to be held by the caller.
    bool ParseBaseConfigJson(const nlohmann::json& doc);
    bool ParseModuleLevelConfigJson(const nlohmann::json& doc);
    bool ParseSinkJsonOptionsJson(const nlohmann::json& doc);
    void GetConfigParams(std::map<std::string, LogLevel>& module_levels, GlobalJsonOptions& global,
                         std::vector<SinkJsonOptions>& sinks);
    bool GetCmdControlEnable() const { return cmd_control_enable_; }
    void ErrorOutput(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

  private:
    LogLevel global_level_ = log_never;
    // Keyed by module name; entries add up over several loads.
    std::map<std::string, LogLevel> module_levels_;
    std::vector<SinkJsonOptions> sink_options_;
    std::string app_name_;
    std::string prefix_format_;
    bool cmd_control_enable_ = false;
    std::mutex mutex_;
    // Filled by the constructor and only read afterwards.
    std::unordered_map<std::string, LogLevel> level_words_;
};

}  // namespace vantor::vnlog
