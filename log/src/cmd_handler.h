// The two requests of the command channel.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "log_level.h"

namespace vantor::vnlog {

extern const std::map<LogLevel, std::string> level_map;

// The name replies use for a level; empty for a value outside 0 to 6.
std::string LevelName(int level);

bool HandlerSetLevelCmd(const nlohmann::json& cmd, int pid, std::string& result);
bool HandlerGetLevelCmd(const nlohmann::json& cmd, int pid, const std::string& app_name,
                        std::string& result);

}  // namespace vantor::vnlog
