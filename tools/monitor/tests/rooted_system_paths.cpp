// The monitor's kernel paths and shared-memory names for the test build:
// a root and a prefix from the environment put them over a fake tree.
#include "system_paths.h"

#include <cstdlib>

namespace vantor::qvx {

namespace {
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

std::string SystemPath(const std::string& path) { return Env("KX_MONITOR_ROOT") + path; }

std::string ShmName(const std::string& name) {
    const std::string prefix = Env("KX_MONITOR_SHM_PREFIX");
    if (prefix.empty() || name.empty()) return name;
    return "/" + prefix + name.substr(1);
}

}  // namespace vantor::qvx
