// Level-to-colour table shared by every sink that colours its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../log_level.h"

namespace vantor::vnlog::ansi_color {

using ColorType = int32_t;

extern const char* const color_string[7];
extern ColorType level_setting[7];

const char* GetColor(LogLevel level);
bool SetColor(LogLevel level, ColorType color);
const char* Reset();
// text in the level's colour, the reset before its line end, so that the
// next line of the stream, whoever writes it, starts uncoloured.
std::string Coloured(LogLevel level, const char* text, size_t size);

}  // namespace vantor::vnlog::ansi_color
