// The monitor's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::qvx {

inline constexpr uint32_t kIterateForever = 4294967295u;

struct MonitorOption {
    uint32_t delay = 1000;
    uint32_t iterations = 0;
    uint32_t sample_freq = 500;
    uint32_t duration = 0;
    bool batch = false;
    bool valid = true;
    std::vector<std::string> units;
};

extern bool g_verbose;

// Ends the process for --help (status 1), --version (0) and unknown options.
MonitorOption ParseOptions(int argc, char** argv);
bool CheckUnits(const std::vector<std::string>& units);
void PrintUsage();
// ASCII a-z to A-Z.
std::string ToUpper(const std::string& text);

}  // namespace vantor::qvx
