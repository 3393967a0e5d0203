// Level-to-colour table shared by every sink that colours its output.
#pragma once

#include <cstdint>

#include "../log_level.h"

namespace vantor::vnlog::ansi_color {

using ColorType = int32_t;

extern const char* const color_string[7];
extern ColorType level_setting[7];

const char* GetColor(LogLevel level);
bool SetColor(LogLevel level, ColorType color);
const char* Reset();

}  // namespace vantor::vnlog::ansi_color
