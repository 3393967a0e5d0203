/*
 * Maps a level to a colour through level_setting, then to an escape sequence through color_string,
 * and wraps text in that sequence and a reset.
 */
#include "ansi_color.h"

namespace vantor::vnlog::ansi_color {

const char* const color_string[7] = {
    "\033[37m",        "\033[36m",        "\033[32m",     "\033[33m\033[1m",
    "\033[31m\033[1m", "\033[1m\033[41m", "\033[m\033[K",
};

ColorType level_setting[7] = {0, 1, 2, 3, 4, 5, 6};

const char* GetColor(LogLevel level) {
    uint32_t index = static_cast<uint32_t>(level);
    if (index > 6) index = 6;  // out-of-range levels get the reset text, never a wild read
    return color_string[level_setting[index]];
}

bool SetColor(LogLevel level, ColorType color) {
    // As unsigned, a negative value becomes huge, so one comparison refuses both ends.
    if (static_cast<uint32_t>(level) > 6 || static_cast<uint32_t>(color) > 6) return false;
    level_setting[level] = color;
    return true;
}

const char* Reset() {
    return "\033[m\033[K";
}

std::string Coloured(LogLevel level, const char* text, size_t size) {
    // With "ab\r\n" and size 4, body stops at 2; the reset goes between "ab" and "\r\n".
    size_t body = size;
    while (body > 0 && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
    std::string out = GetColor(level);
    out.append(text, body);
    out += Reset();
    out.append(text + body, size - body);
    return out;
}

}  // namespace vantor::vnlog::ansi_color
