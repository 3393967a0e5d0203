/*
 * Reads the KXRT4_ environment variables into one settings object that lasts as long as the
 * process. The reader gathers the matching variables into a map under lower-case keys, parses the
 * known ones, then opens the log destination; the first failure ends the reading with an error in
 * place of settings. The first call of Get or Peek triggers this, and the outcome, settings or
 * error, is stored and shared by all threads. Changing the environment afterwards therefore has no
 * effect on what they return.
 */
#include "env_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "fork_locks.hpp"
#include "kx_static/process_static.h"
#include "os.hpp"
#include "panic.hpp"

extern char** environ;

namespace kxrt4 {

// parse_level compares against these texts, so changing one also changes which values of the level
// variable are accepted.
const char* log_filter_name(LogFilter filter) {
    switch (filter) {
        case LogFilter::Off: return "OFF";
        case LogFilter::Error: return "ERROR";
        case LogFilter::Warn: return "WARN";
        case LogFilter::Info: return "INFO";
        case LogFilter::Debug: return "DEBUG";
        case LogFilter::Trace: return "TRACE";
    }
    // Reached only by a number outside the enumeration, which the cases above do not catch.
    return "OFF";
}

namespace {

const std::variant<EnvConfig, CfgError>& Stored() {
    // Read once, at the first use; later calls cost one acquire load.
    static constinit std::atomic<const std::variant<EnvConfig, CfgError>*> read{nullptr};
    // A null pointer means only that no reading has been published yet; the static below still
    // decides which thread reads.
    if (const auto* made = read.load(std::memory_order_acquire)) return *made;
    // The reading is a step from before its guard: a fork waits for it, and
    // no child copies the guard held.
    const fork::Step step;
    // Kept through the exit: a host's thread may load a model while another
    // thread's exit runs.
    static kx_static::ProcessStatic<const std::variant<EnvConfig, CfgError>> stored([] {
        auto read = kxrt4_cfg::read_env_config();
        // Written inside the initializer, so the notice appears once per reading and not once per
        // call. When another setting fails, the result holds a CfgError and the notice is not
        // written.
        if (const auto* config = std::get_if<EnvConfig>(&read); config && config->log_level_notice)
            kxrt4_os::write_fd(2, *config->log_level_notice + "\n");
        return read;
    }());
    // Pairs with the acquire load above: a thread that sees the pointer also sees the finished
    // object behind it. Threads that raced through the static store the same address, so the order
    // of their stores does not matter.
    read.store(&stored.Get(), std::memory_order_release);
    return stored.Get();
}

}  // namespace

// display() adds its own prefix, so the panic reads "Failed to get env config: Deserialize error
// message: ...".
const EnvConfig& EnvConfig::Get() {
    const auto& stored = Stored();
    if (const auto* error = std::get_if<CfgError>(&stored))
        panic("Failed to get env config: " + error->display());
    return std::get<EnvConfig>(stored);
}

// May itself be the first use, and then does the whole reading, including opening the log file.
// The pointer leads into the stored object and remains valid.
const EnvConfig* EnvConfig::Peek() { return std::get_if<EnvConfig>(&Stored()); }

// Returns a copy, and nullopt when the setting is unset.
std::optional<GraphScopedSetting> EnvConfig::GraphScopedValue(GraphScoped which) const {
    switch (which) {
        case GraphScoped::RunNodeBisect: return run_node_bisect;
        case GraphScoped::RunAcuInstDup: return run_acu_inst_dup;
        case GraphScoped::RunAcuFunccallDup: return run_acu_funccall_dup;
    }
    return std::nullopt;
}

}  // namespace kxrt4

namespace kxrt4_cfg {
namespace {

using kxrt4::CfgError;
using kxrt4::EnvConfig;
using kxrt4::GraphScopedSetting;
using kxrt4::LogFilter;

// Works on ASCII letters only, so the host's locale cannot change which variable names match;
// other bytes pass through unchanged.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The result is the failure text, so nullopt means success; the other parsers follow the same
// convention. On failure out keeps its earlier value. Case is ignored: "Yes" and "ON" are both
// true.
std::optional<std::string> parse_bool(const std::string& text, std::optional<bool>& out) {
    const std::string lower = ascii_lower(text);
    if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") {
        out = true;
    } else if (lower == "0" || lower == "off" || lower == "no" || lower == "false") {
        out = false;
    } else {
        return std::string("Deserialize unsupported string to boolean");
    }
    return std::nullopt;
}

// Compares exactly with upper-case names, so the caller must convert the text first.
std::optional<std::string> parse_level(const std::string& text, std::optional<LogFilter>& out) {
    static constexpr LogFilter kLevels[] = {LogFilter::Off,  LogFilter::Error, LogFilter::Warn,
                                            LogFilter::Info, LogFilter::Debug, LogFilter::Trace};
    for (LogFilter level : kLevels) {
        if (text == kxrt4::log_filter_name(level)) {
            out = level;
            return std::nullopt;
        }
    }
    return "Current version is not support to deserialize " + text + " of LogFilter";
}

// Parses "graph_name::value": "main::+12" gives the name "main" and the value 12. The setting is
// stored only after the whole number has been read.
std::optional<std::string> parse_graph_scoped(const std::string& text,
                                              std::optional<GraphScopedSetting>& out) {
    // The first "::" splits the text, so "a::b::3" leaves "b::3" as the number and is refused.
    const size_t sep = text.find("::");
    if (sep == std::string::npos) return std::string("Expected format `graph_name::value`");
    std::string name = text.substr(0, sep);
    if (size_t nul = name.find('\0'); nul != std::string::npos)
        return "Invalid CString: nul byte found in provided data at position: " +
               std::to_string(nul);
    std::string digits = text.substr(sep + 2);
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    // Tests the original text rather than digits, from which a plus sign may have been removed:
    // "g::" is reported as an empty number, "g::+" as an invalid digit.
    if (text.size() == sep + 2) return std::string("Failed to parse value: cannot parse integer from empty string");
    if (digits.empty()) return std::string("Failed to parse value: invalid digit found in string");
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::string("Failed to parse value: invalid digit found in string");
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Checked before multiplying, as the product could wrap. After 1844674407370955161, a last
        // digit of 5 is accepted and gives UINT64_MAX, while for 6 the limit drops to
        // 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - d) / 10)
            return std::string("Failed to parse value: number too large to fit in target type");
        value = value * 10 + d;
    }
    out = GraphScopedSetting{std::move(name), value};
    return std::nullopt;
}

}  // namespace

// Scans the source text and not the result, so inserted text is not expanded again. With pid 42,
// "log-%p.txt" becomes "log-42.txt"; there is no escape, so "%%p" becomes "%42".
std::string expand_pid(const std::string& text, const std::string& pid) {
    std::string result;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "%p") == 0) {
            result += pid;
            i += 2;
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::variant<EnvConfig, CfgError> read_env_config(char** environment) {
    if (!environment) environment = environ;
    const std::string prefix = std::string("KXRT4") + "_";
    std::map<std::string, std::string> values;
    for (char** entry = environment; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // The prefix is matched with its case, whereas the rest of the name is lowered below.
        if (text.substr(0, prefix.size()) != prefix) continue;
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        // The prefix holds no '=', so eq cannot lie before its end and the length cannot wrap.
        // "KXRT4_LOG_DEST=stderr" gives the key "log_dest".
        std::string key = ascii_lower(std::string(text.substr(prefix.size(), eq - prefix.size())));
        // Names that differ only in case after the prefix share a key, and the later entry wins.
        // Only the first '=' separates, so a value may contain more.
        values[key] = std::string(text.substr(eq + 1));
    }
    // Keeps the spelling the user gave for the notice, as the map's value is replaced by its
    // upper-case form.
    std::string level_as_set;
    if (auto it = values.find("log_level"); it != values.end()) {
        level_as_set = it->second;
        it->second = ascii_upper(it->second);
    }

    EnvConfig config;
    // The map iterates in key order, so with several unreadable settings the one whose key sorts
    // first is reported, whatever their order in the environment.
    for (const auto& [key, value] : values) {
        std::optional<std::string> failure;
        if (key == "log_level") {
            // An unreadable level leaves log_level unset and is recorded as a notice, bypassing
            // the failure return below.
            if (parse_level(value, config.log_level))
                config.log_level_notice = "kxrt4: KXRT4_LOG_LEVEL=\"" + level_as_set +
                                          "\" is not a level (trace, debug, info, warn, error or off); "
                                          "the default level is used";
            continue;
        }
        else if (key == "log_dest") config.log_dest = value;
        else if (key == "resizer_node_ord_opt") failure = parse_bool(value, config.resizer_node_ord_opt);
        else if (key == "resizer_fuse_node_opt") failure = parse_bool(value, config.resizer_fuse_node_opt);
        else if (key == "skip_vpu_iova_check") failure = parse_bool(value, config.skip_vpu_iova_check);
        else if (key == "enable_crc_check") failure = parse_bool(value, config.enable_crc_check);
        else if (key == "flush_shape_cache") failure = parse_bool(value, config.flush_shape_cache);
        else if (key == "enable_map_info_cache") failure = parse_bool(value, config.enable_map_info_cache);
        else if (key == "run_node_bisect") failure = parse_graph_scoped(value, config.run_node_bisect);
        else if (key == "run_acu_inst_dup") failure = parse_graph_scoped(value, config.run_acu_inst_dup);
        else if (key == "run_acu_funccall_dup") failure = parse_graph_scoped(value, config.run_acu_funccall_dup);
        // Returning before the destination is handled means that an unreadable switch creates no
        // log file.
        if (failure) return CfgError{*failure};
    }

    if (!config.log_dest) {
        config.log_dest_fd = -1;
    } else if (*config.log_dest == "stdout") {
        config.log_dest_fd = 1;
    } else if (*config.log_dest == "stderr") {
        config.log_dest_fd = 2;
    } else {
        // The pid is the one at the time of reading; a child forked later keeps using the file
        // opened here.
        const std::string path =
            expand_pid(*config.log_dest, std::to_string(kxrt4_os::process_id()));
        // Append mode puts each write at the current end, so an existing log is kept.
        // Close-on-exec keeps the descriptor out of programs the host starts.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        // Names the destination as it was set, with any "%p" not yet replaced.
        if (fd < 0) return CfgError{kxrt4_os::last_os_error_text() + ": " + *config.log_dest};
        config.log_dest_fd = fd;
    }
    return config;
}

// An unset level or destination prints as "None". The text has no newline after its last line.
std::string dump_env_config(const EnvConfig& config) {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    std::string text = "Current log level: ";
    text += config.log_level ? kxrt4::log_filter_name(*config.log_level) : "None";
    text += "\nCurrent log dest: ";
    text += config.log_dest
                ? expand_pid(*config.log_dest, std::to_string(kxrt4_os::process_id()))
                : std::string("None");
    // Each switch prints its effective value, so an unset switch shows what it means.
    text += std::string("\nResizer node order opt: ") + flag(config.resizer_node_ord_opt_on());
    text += std::string("\nResizer fuse node opt: ") + flag(config.resizer_fuse_node_opt_on());
    text += std::string("\nSkip VPU IOVA check: ") + flag(config.skip_vpu_iova_check_on());
    text += std::string("\nEnable crc check for kxm: ") + flag(config.enable_crc_check_on());
    text += std::string("\nEnable flush value shape cache: ") + flag(config.flush_shape_cache_on());
    return text;
}

}  // namespace kxrt4_cfg
