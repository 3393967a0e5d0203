#include "system_paths.h"

#include <cstdlib>

namespace vantor::qvx {

#ifdef KX_MONITOR_TEST_ROOT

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

#else

std::string SystemPath(const std::string& path) { return path; }
std::string ShmName(const std::string& name) { return name; }

#endif

}  // namespace vantor::qvx
