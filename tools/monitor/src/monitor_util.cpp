/*
 * Cuts text into trimmed fields, reads unsigned decimal numbers and wraps a periodic timer
 * descriptor. The fields are views, so the text has to outlive them. A TimerFd needs Create before
 * SetPeriodMs.
 */
#include "monitor_util.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cctype>

namespace vantor::qvx {

namespace {

// The cast matters because isspace is undefined for negative char values other than EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Trimmed piece, or the piece unchanged when it is white space only.
std::string_view Trim(std::string_view piece) {
    size_t begin = 0;
    size_t end = piece.size();
    while (begin < end && IsSpace(piece[begin])) ++begin;
    while (end > begin && IsSpace(piece[end - 1])) --end;
    if (begin == end) return piece;
    return piece.substr(begin, end - begin);
}

}  // namespace

// "a,, b" gives "a" and "b", "a," gives "a" and an empty field, and empty text gives one empty
// field.
std::vector<std::string_view> Split(std::string_view text, char delimiter) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t pos = text.find(delimiter); pos != std::string_view::npos;
         pos = text.find(delimiter, start)) {
        if (pos > start) fields.push_back(Trim(text.substr(start, pos - start)));
        start = pos + 1;
    }
    fields.push_back(Trim(text.substr(start)));
    return fields;
}

bool ParseUint64(std::string_view field, uint64_t& value) {
    if (field.empty()) return false;
    uint64_t result = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so nothing wraps: 18446744073709551615 passes, and the same
        // number ending in 6 is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

TimerFd::~TimerFd() { Close(); }

void TimerFd::Close() {
    if (fd > 0) close(fd);
    fd = -1;
}

int TimerFd::Create() {
    Close();
    fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return fd < 0 ? (fd = -1) : 0;
}

// 1500 ms becomes 1 s and 500000000 ns, for the first expiry and for the repeats. A period of 0
// disarms the timer.
int TimerFd::SetPeriodMs(uint32_t ms) {
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    spec.it_interval = spec.it_value;
    return timerfd_settime(fd, 0, &spec, nullptr);
}

const std::string& GetVersion() {
    static const std::string version =
        std::to_string(2) + "." + std::to_string(2) + "." + std::to_string(4);
    return version;
}

}  // namespace vantor::qvx
