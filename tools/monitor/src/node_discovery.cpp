// Finds each unit's cores by listing the directory where its driver makes
// one entry per core, and names every core's loading node.
#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "monitor_config.h"
#include "qvx/relay/fixed_name.h"
#include "system_paths.h"

namespace vantor::qvx {

namespace {

const char* const kDevDir = "/dev/";
const char* const kDebugDir = "/sys/kernel/debug/";
const char* const kFlowDir = "/sys/devices/virtual/vps/flow/";

// Copies the settings shared by every unit. The nodes list stays empty, to be filled by the
// caller, and sample_time takes the option's delay.
MonitorConfig BaseConfig(const MonitorOption& option, const std::string& name) {
    MonitorConfig config;
    config.name = name;
    config.sample_freq = option.sample_freq;
    config.sample_time = option.delay;
    config.batch = option.batch;
    return config;
}

// The size test comes first: without it the subtraction would wrap for a text shorter than the
// suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Changes ASCII letters only, whatever the locale, so "VPU" gives "vpu", the form in which the
// driver entries are named.
std::string ToLower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Appends the matching names to what names already holds and returns 0, or -1 if the directory
// cannot be opened. A directory without a match is a success. The names come in readdir's order,
// which is not sorted; the callers use just their count.
int ListDir(const char* path, const std::string& prefix, const std::string& suffix,
            std::vector<std::string>* names) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        std::fprintf(stderr, "Failed to open directory %s\n", path);
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        // An empty prefix or suffix matches every name.
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!suffix.empty() && !EndsWith(name, suffix)) continue;
        names->push_back(name);
    }
    closedir(dir);
    return 0;
}

MonitorConfig GenDevNodeConfig(const MonitorOption& option, const std::string& unit) {
    const std::string lower = ToLower(unit);
    std::vector<std::string> entries;
    // A unit without an entry gives a config with no name, the same as a failed listing; the flow
    // and DSP versions keep the name there and just have no nodes.
    if (ListDir(SystemPath(kDevDir).c_str(), lower, "", &entries) != 0 || entries.empty())
        return {};
    MonitorConfig config = BaseConfig(option, unit);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first instance has no number: for two entries "VPU" gives vpu/loading and
        // vpu1/loading.
        const std::string instance = i == 0 ? lower : lower + std::to_string(i);
        config.nodes.push_back(SystemPath(kDebugDir + instance + "/loading"));
    }
    return config;
}

MonitorConfig GenFlowConfig(const MonitorOption& option, const std::string& unit,
                            const std::string& suffix) {
    const std::string lower = ToLower(unit);
    const std::string flow = SystemPath(kFlowDir);
    std::vector<std::string> entries;
    if (ListDir(flow.c_str(), lower, suffix, &entries) != 0) return {};
    MonitorConfig config = BaseConfig(option, unit);
    config.task_per_node = true;
    config.write_sample_time = true;
    const std::string node_suffix = unit == "STITCH" ? "_ich0/loading" : "_src/loading";
    // Numbers the nodes by count, not by the entries' own names: two matches for "GDC" give
    // gdc0_src/loading and gdc1_src/loading.
    for (size_t i = 0; i < entries.size(); ++i)
        config.nodes.push_back(flow + lower + std::to_string(i) + node_suffix);
    // The third pyramid unit is instance 4.
    if (unit == "PYM" && entries.size() == 3) config.nodes[2] = flow + lower + "4" + node_suffix;
    return config;
}

MonitorConfig GenDSPConfig(const MonitorOption& option) {
    std::vector<std::string> entries;
    if (ListDir(SystemPath(kDevDir).c_str(), "vdsp", "", &entries) != 0) return {};
    MonitorConfig config = BaseConfig(option, "DSP");
    for (size_t i = 0; i < entries.size(); ++i)
        config.nodes.push_back(FixedPath(FixedNameId::kDspLoadingTable, {static_cast<long long>(i)}));
    return config;
}

// No directory is listed and no node is set: NMUMonitor keeps its cores as handles instead.
MonitorConfig GenNMUConfig(const MonitorOption& option) { return BaseConfig(option, "NMU"); }

}  // namespace vantor::qvx
