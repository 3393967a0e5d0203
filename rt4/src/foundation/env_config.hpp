// The runtime's process-wide settings, read once from the KXRT4_ variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kxrt4 {

// The runtime's level scale: a record passes a filter when it is not above it.
enum class LogFilter : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* log_filter_name(LogFilter filter);  // "OFF" ... "TRACE"

// A setting that applies to the one graph whose name equals graph_name.
struct GraphScopedSetting {
    std::string graph_name;
    uint64_t value;
};

struct EnvConfig {
    enum class GraphScoped { RunNodeBisect, RunAcuInstDup, RunAcuFunccallDup };

    std::optional<LogFilter> log_level;
    std::optional<std::string> log_dest;
    int32_t log_dest_fd = -1;
    std::optional<bool> resizer_node_ord_opt;
    std::optional<bool> resizer_fuse_node_opt;
    std::optional<bool> skip_vpu_iova_check;
    std::optional<bool> enable_crc_check;
    std::optional<bool> flush_shape_cache;
    std::optional<bool> enable_map_info_cache;
    std::optional<GraphScopedSetting> run_node_bisect;
    std::optional<GraphScopedSetting> run_acu_inst_dup;
    std::optional<GraphScopedSetting> run_acu_funccall_dup;
    // Why a KXRT4_LOG_LEVEL value was set aside: a level nobody can read is
    // no reason to refuse every call, so the caller's level stays in force.
    std::optional<std::string> log_level_notice;

    // The process's settings; read on the first call, which writes the
    // log-level notice (if any) to standard error. Any other setting that
    // cannot be read raises a panic "Failed to get env config: ..." on every
    // call.
    static const EnvConfig& Get();
    // The same settings without the panic: null where they cannot be read,
    // so that a caller may look ahead and leave the panic to Get's caller.
    static const EnvConfig* Peek();

    std::optional<GraphScopedSetting> GraphScopedValue(GraphScoped which) const;

    // The effective values of the switches (what an unset switch means).
    bool resizer_node_ord_opt_on() const { return resizer_node_ord_opt.value_or(true); }
    bool resizer_fuse_node_opt_on() const { return resizer_fuse_node_opt.value_or(true); }
    bool skip_vpu_iova_check_on() const { return skip_vpu_iova_check.value_or(false); }
    bool enable_crc_check_on() const { return enable_crc_check.value_or(false); }
    bool flush_shape_cache_on() const { return flush_shape_cache.value_or(false); }
    bool map_info_cache_enabled() const { return enable_map_info_cache.value_or(true); }
};

// The failure of reading the settings.
struct CfgError {
    std::string message;
    std::string display() const { return "Deserialize error message: " + message + "\n"; }
};

}  // namespace kxrt4

namespace kxrt4_cfg {

// Builds the settings from an environment block (the process's by default).
std::variant<kxrt4::EnvConfig, kxrt4::CfgError> read_env_config(char** environment = nullptr);
// Replaces every "%p", left to right, by pid.
std::string expand_pid(const std::string& text, const std::string& pid);
// The seven-line text form used by the settings dump.
std::string dump_env_config(const kxrt4::EnvConfig& config);

}  // namespace kxrt4_cfg
