// One watched unit's configuration, the generator table by unit name, the
// monitor creators and the loading-node discovery behind the generators.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor_option.h"

namespace vantor::qvx {

namespace monitor {
class WatchTaskRunner;
}
// Declarations are enough here, as both classes are used just through shared_ptr. Including
// monitor_base.h instead would make a cycle, since that header includes this one.
class MonitorBase;

// A default-made configuration does not pass CheckSampleParam, because its sample_time is 0.
struct MonitorConfig {
    std::string name;
    // Samples per second; StatusMonitor turns it into a sleep of 1000 / sample_freq ms.
    uint32_t sample_freq = 0;
    // Length of one measuring window in milliseconds.
    uint32_t sample_time = 0;
    bool task_per_node = false;
    bool write_sample_time = false;
    bool batch = false;
    std::vector<std::string> nodes;
};

using ConfigGenerator = std::function<MonitorConfig(const MonitorOption&)>;
using MonitorCreatorFunc = std::function<std::shared_ptr<MonitorBase>(
    const MonitorConfig&, const std::shared_ptr<monitor::WatchTaskRunner>&)>;

// In the order in which a full run walks them.
extern const std::vector<std::pair<std::string, ConfigGenerator>> g_gen_config_funcs;
// Null for an unknown key; the keys are upper case.
const ConfigGenerator* FindConfigGenerator(const std::string& key);

bool GenMonitorConfigs(std::vector<MonitorConfig>& configs, const MonitorOption& option);
bool GenDDRConfig(MonitorConfig& config, const MonitorOption& option);
MonitorConfig GenNMUConfig(const MonitorOption& option);
MonitorConfig GenDSPConfig(const MonitorOption& option);
MonitorConfig GenDevNodeConfig(const MonitorOption& option, const std::string& unit);
MonitorConfig GenFlowConfig(const MonitorOption& option, const std::string& unit,
                            const std::string& suffix);

int ListDir(const char* path, const std::string& prefix, const std::string& suffix,
            std::vector<std::string>* names);
std::string ToLower(const std::string& text);

// Null for a name without a creator, for refused sampling parameters and for a monitor that did
// not become ready.
std::shared_ptr<MonitorBase> CreateMonitor(const MonitorConfig& config,
                                           const std::shared_ptr<monitor::WatchTaskRunner>& runner);
bool CheckSampleParam(const MonitorConfig& config);

// Both parsers return the sscanf count: 1 means value was stored.
long ParseLoadingField(float& value, const char* text);
long ParseLoadingValue(float& value, const char* text);

}  // namespace vantor::qvx
