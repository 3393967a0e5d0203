// Small helpers shared by the monitor's parts: field splitting, unsigned
// number parsing, the display timer and the version text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::qvx {

// Fields of `text` cut at `delimiter`, each trimmed of white space (views
// into `text`). Empty pieces between delimiters are skipped; the last piece
// is always kept.
std::vector<std::string_view> Split(std::string_view text, char delimiter);

// A non-empty run of decimal digits that fits in 64 bits.
bool ParseUint64(std::string_view field, uint64_t& value);

// A periodic monotonic timer descriptor; owns it.
class TimerFd {
public:
    TimerFd() = default;
    ~TimerFd();
    TimerFd(const TimerFd&) = delete;
    TimerFd& operator=(const TimerFd&) = delete;

    int Create();
    int Fd() const { return fd; }
    int SetPeriodMs(uint32_t ms);
    void Close();

private:
    int fd = -1;
};

const std::string& GetVersion();

}  // namespace vantor::qvx
