// The two requests of the command channel.
#pragma once

#include <iostream>
#include <map>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "log_level.h"

namespace vantor::vnlog {

extern const std::map<LogLevel, std::string>& level_map;

// The name replies use for a level; empty for a value outside 0 to 6.
std::string LevelName(int level);

// Reports go to out (the standard output's) and err (the standard error's).
bool HandlerSetLevelCmd(const nlohmann::json& cmd, int pid, std::string& result,
                        std::ostream& out = std::cout, std::ostream& err = std::cerr);
bool HandlerGetLevelCmd(const nlohmann::json& cmd, int pid, const std::string& app_name,
                        std::string& result, std::ostream& out = std::cout,
                        std::ostream& err = std::cerr);

}  // namespace vantor::vnlog
