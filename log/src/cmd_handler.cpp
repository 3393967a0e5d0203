/*
 * Answers the command channel's two JSON requests, one that changes a log level and one that lists
 * levels. Both first check that the request is well formed and meant for this process, then work
 * on the VantorLog instance. False means a malformed request, already reported to out or err. With
 * true, result holds the reply text, or is empty when the request names another process.
 */
#include "cmd_handler.h"

#include <iostream>
#include <vector>

#include "json_int32.h"
#include "logger.h"
#include "vantor_log.h"

namespace vantor::vnlog {

namespace {
VantorLogInit cmd_handler_init;
}

// Never destroyed: the channel's thread may answer a request while the
// process's static objects go, before the release stops it.
const std::map<LogLevel, std::string>& level_map = *new std::map<LogLevel, std::string>{
    {log_trace, "trace"}, {log_debug, "debug"},       {log_info, "info"},   {log_warn, "warn"},
    {log_err, "error"},   {log_critical, "critical"}, {log_never, "never"},
};

// A number outside the enum is looked up like the rest and not found: 7 gives an empty string,
// log_err gives "error".
std::string LevelName(int level) {
    auto it = level_map.find(static_cast<LogLevel>(level));
    return it == level_map.end() ? std::string() : it->second;
}

bool HandlerSetLevelCmd(const nlohmann::json& cmd, int pid, std::string& result,
                        std::ostream& out, std::ostream& err) {
    // The keys must be known to exist before they are read below: cmd is const, and operator[] on
    // a const json has no defined result for a missing key.
    for (const char* key : {"module_name", "log_level", "pid"}) {
        if (!cmd.is_object() || !cmd.contains(key)) {
            err << "HandlerSetLevelCmd cmd_json can't find " << key << std::endl;
            return false;
        }
    }
    std::string module_name;
    int32_t level = 0;
    int32_t request_pid = 0;
    try {
        module_name = cmd["module_name"].get<std::string>();
        level = JsonInt32(cmd["log_level"]);
        request_pid = JsonInt32(cmd["pid"]);
    } catch (const nlohmann::json::exception& error) {
        out << "HandlerSetLevelCmd failed. " << error.what() << std::endl;
        return false;
    }
    // Unlike in the get request, -1 is no wildcard here. The level is judged only after this
    // check, so a process that is not addressed stays silent about a bad one.
    if (request_pid != pid) {
        result.clear();
        return true;
    }
    std::string level_text = std::to_string(level);
    // Only the seven levels are accepted.
    bool level_valid = level >= log_trace && level <= log_never;
    VantorLog* log = VantorLog::Instance();
    if (module_name == "global") {
        // A refused level is still an answered request: 9 gives "SetLogLevel set global_level 9
        // failed" and true.
        if (log == nullptr || !level_valid) {
            result = "SetLogLevel set global_level " + level_text + " failed";
            return true;
        }
        VantorLog::SetGlobalLevel(static_cast<LogLevel>(level));
        result = "SetLogLevel set global_level " + level_text + " success";
        return true;
    }
    // A request changes modules that exist; it never creates one.
    bool ok = log != nullptr && level_valid &&
              log->GetContext()->GetLogger(module_name.c_str(), false) != nullptr &&
              log->SetLogLevel(module_name.c_str(), static_cast<LogLevel>(level));
    result = "SetLogLevel module_name " + module_name + " log_level " + level_text +
             (ok ? " success" : " failed");
    return true;
}

bool HandlerGetLevelCmd(const nlohmann::json& cmd, int pid, const std::string& app_name,
                        std::string& result, std::ostream& out, std::ostream& err) {
    if (!cmd.is_object() || !cmd.contains("pid")) {
        err << "HandlerGetLevelCmd cmd_json not contains pid." << std::endl;
        return false;
    }
    int32_t request_pid = 0;
    try {
        request_pid = JsonInt32(cmd["pid"]);
    } catch (const nlohmann::json::exception& error) {
        out << "HandlerGetLevelCmd get pid from json failed. " << error.what() << std::endl;
        return false;
    }
    // A pid of -1 addresses whichever process gets the request. module_name is checked only later,
    // so a request for another process ends quietly even without one.
    if (request_pid != pid && request_pid != -1) {
        result.clear();
        return true;
    }
    if (!cmd.contains("module_name")) {
        err << "HandlerGetLevelCmd cmd_json not contains module_name." << std::endl;
        return false;
    }
    std::string module_name;
    try {
        module_name = cmd["module_name"].get<std::string>();
    } catch (const nlohmann::json::exception& error) {
        out << "HandlerGetLevelCmd get module_name failed. " << error.what() << std::endl;
        return false;
    }
    VantorLog* log = VantorLog::Instance();
    // Ordered json keeps the keys as inserted: app "demo", pid 42 and module "net" at log_warn
    // give {"app_name":"demo","pid":42,"modules":[{"module":"net","level":"warn"}]}.
    nlohmann::ordered_json reply;
    reply["app_name"] = app_name;
    reply["pid"] = pid;
    std::vector<std::string> names;
    if (module_name == "all") {
        if (log != nullptr) names = log->GetModuleList();
        // Added last, and also when there is no instance to list modules from.
        names.emplace_back("global");
    } else {
        names.push_back(module_name);
    }
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    for (const auto& name : names) {
        // The name global is caught first and never reaches the module lookup. Without an instance
        // a module reads as log_never.
        int level = name == "global" ? static_cast<int>(VantorLog::GetGlobalLevel())
                    : log != nullptr ? static_cast<int>(log->GetLogLevel(name.c_str()))
                                     : static_cast<int>(log_never);
        nlohmann::ordered_json entry;
        entry["module"] = name;
        entry["level"] = LevelName(level);
        modules.push_back(std::move(entry));
    }
    reply["modules"] = std::move(modules);
    result = reply.dump();
    return true;
}

}  // namespace vantor::vnlog
