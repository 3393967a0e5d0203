/*
 * Turns unit names into configurations and configurations into monitors. Two tables share the same
 * upper-case keys: an ordered list of generators, which GenMonitorConfigs walks or searches, and a
 * map of creators, which CreateMonitor searches by the configuration's name. A creator checks the
 * sampling parameters first and then builds the monitor, giving null if either step fails. A new
 * unit therefore needs an entry in both tables.
 */
#include "monitor_config.h"

#include <cstdio>
#include <map>

#include "dsp_monitor.h"
#include "file_monitor.h"
#include "nmu_monitor.h"

namespace vantor::qvx {

namespace {

ConfigGenerator Flow(const std::string& unit, const std::string& suffix) {
    return [unit, suffix](const MonitorOption& option) {
        return GenFlowConfig(option, unit, suffix);
    };
}

ConfigGenerator DevNode(const std::string& unit) {
    return [unit](const MonitorOption& option) { return GenDevNodeConfig(option, unit); };
}

// A constructor reports failure by leaving the monitor not ready. Such a monitor is dropped here,
// so a creator's caller has just null to test for.
template <typename Monitor>
std::shared_ptr<MonitorBase> Keep(std::shared_ptr<Monitor> monitor) {
    if (!monitor->Ready()) return nullptr;
    return monitor;
}

// Binds the parser when the table is built, so units that share FileMonitor differ in how their
// text is read.
MonitorCreatorFunc FileCreator(LoadingParser parser) {
    return [parser](const MonitorConfig& config,
                    const std::shared_ptr<monitor::WatchTaskRunner>& runner)
               -> std::shared_ptr<MonitorBase> {
        if (!CheckSampleParam(config)) return nullptr;
        return Keep(std::make_shared<FileMonitor>(config, runner, parser));
    };
}

template <typename Monitor>
std::shared_ptr<MonitorBase> CreateStatus(const MonitorConfig& config,
                                          const std::shared_ptr<monitor::WatchTaskRunner>& runner) {
    if (!CheckSampleParam(config)) return nullptr;
    return Keep(std::make_shared<Monitor>(config, runner));
}

const std::map<std::string, MonitorCreatorFunc>& MonitorCreator() {
    static const std::map<std::string, MonitorCreatorFunc> creators = {
        {"NMU", CreateStatus<NMUMonitor>},
        {"DSP", CreateStatus<DSPMonitor>},
        {"GDC", FileCreator(ParseLoadingField)},
        {"ISP", FileCreator(ParseLoadingField)},
        {"JPU", FileCreator(ParseLoadingValue)},
        {"PYM", FileCreator(ParseLoadingField)},
        {"STITCH", FileCreator(ParseLoadingField)},
        {"VPU", FileCreator(ParseLoadingValue)},
    };
    return creators;
}

}  // namespace

const std::vector<std::pair<std::string, ConfigGenerator>> g_gen_config_funcs = {
    {"NMU", GenNMUConfig},     {"DSP", GenDSPConfig},
    {"GDC", Flow("GDC", "src")}, {"ISP", Flow("ISP", "src")},
    {"JPU", DevNode("JPU")},   {"PYM", Flow("PYM", "src")},
    {"STITCH", Flow("STITCH", "ich0")}, {"VPU", DevNode("VPU")},
};

// Compares exactly, so callers pass the key through ToUpper first. The pointer leads into the
// constant table and is not the caller's to free.
const ConfigGenerator* FindConfigGenerator(const std::string& key) {
    for (const auto& entry : g_gen_config_funcs) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// Appends to the list without clearing it. No units means every unit in table order; otherwise the
// order and repeats of the request are kept, so "nmu,NMU" yields two configurations. Unknown names
// are skipped and the result is still true.
bool GenMonitorConfigs(std::vector<MonitorConfig>& configs, const MonitorOption& option) {
    if (option.units.empty()) {
        for (const auto& entry : g_gen_config_funcs) configs.push_back(entry.second(option));
        return true;
    }
    for (const std::string& unit : option.units) {
        const ConfigGenerator* generator = FindConfigGenerator(ToUpper(unit));
        if (generator == nullptr) {
            if (g_verbose) std::fprintf(stderr, "%s not support\n", unit.c_str());
            continue;
        }
        configs.push_back((*generator)(option));
    }
    return true;
}

// DDR is in neither table, so its configuration is made here and CreateMonitor would return null
// for it.
bool GenDDRConfig(MonitorConfig& config, const MonitorOption& option) {
    config = MonitorConfig{};
    config.name = "DDR";
    config.sample_time = option.delay;
    config.batch = option.batch;
    return true;
}

std::shared_ptr<MonitorBase> CreateMonitor(const MonitorConfig& config,
                                           const std::shared_ptr<monitor::WatchTaskRunner>& runner) {
    const auto& creators = MonitorCreator();
    auto it = creators.find(config.name);
    if (it == creators.end()) return nullptr;
    return it->second(config, runner);
}

bool CheckSampleParam(const MonitorConfig& config) {
    if (config.sample_time == 0) {
        std::fprintf(stderr, "sample time is 0 for %s\n", config.name.c_str());
        return false;
    }
    // The other units pass with a frequency of 0; NMU and DSP are refused because their sampling
    // period is derived from it.
    if ((config.name == "NMU" || config.name == "DSP") && config.sample_freq == 0) {
        std::fprintf(stderr, "sample frequency is 0 for %s\n", config.name.c_str());
        return false;
    }
    return true;
}

// Reads the second word: "a 37.5 b" stores 37.5 and returns 1, as the skipped words do not count.
// Without a number there, value keeps its old content.
long ParseLoadingField(float& value, const char* text) {
    return std::sscanf(text, "%*s %f %*s", &value);
}

// Text after the number is ignored, so "12.5%" gives 12.5.
long ParseLoadingValue(float& value, const char* text) { return std::sscanf(text, "%f", &value); }

}  // namespace vantor::qvx
