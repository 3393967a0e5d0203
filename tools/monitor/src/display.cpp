#include "display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vantor::qvx {

namespace {

constexpr uint32_t kMaxColumns = 446;
constexpr const char* kReverseOn = "\x1b[7m";
constexpr size_t kReverseOnLength = 4;

// Appends text to a fixed buffer without stdio (signal handlers use it).
struct RawBuffer {
    char data[64];
    size_t size = 0;
    void Add(const char* text) {
        while (*text != '\0' && size < sizeof data) data[size++] = *text++;
    }
    void AddNumber(uint32_t n) {
        char digits[10];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0 && size < sizeof data) data[size++] = digits[--count];
    }
};

void WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

ScaledValue ScaleBytes(uint64_t v) {
    static const char kUnits[] = " KMGTPEZY";
    ScaledValue result;
    size_t unit = 0;
    if (v >= 1024) {
        uint64_t p = 0;
        do {
            p = v;
            v >>= 10;
            ++unit;
        } while (v > 1023);
        result.tenths = static_cast<uint32_t>(((p % 1024) * 10 + 512) / 1024);
    }
    if (result.tenths > 9) {
        result.tenths = 0;
        ++v;
    }
    result.value = v;
    result.unit = kUnits[unit];
    return result;
}

Display::Display(bool batch_mode) : batch(batch_mode) {
    if (batch_mode) {
        max_rows = UINT64_MAX;
        return;
    }
    EnterRawMode();
}

Display::~Display() { Restore(); }

void Display::EnterRawMode() {
    if (tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        have_saved_termios = true;
        raw_termios = saved_termios;
        raw_termios.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL);
        raw_termios.c_cc[VMIN] = 1;
        raw_termios.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios);
    }
    std::fputs("\x1b[?25l", stdout);
    std::fflush(stdout);
}

void Display::WriteRestoreSequence() const {
    RawBuffer out;
    if (started.load()) out.Add("\x1b[H");
    // A count of 0 would still move one line.
    if (const uint32_t rows = last_line_count.load(); rows != 0) {
        out.Add("\x1b[");
        out.AddNumber(rows);
        out.Add("B");
    }
    out.Add("\n\x1b[?25h");
    WriteAll(out.data, out.size);
    if (have_saved_termios) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

void Display::Restore() {
    if (batch.load()) return;
    std::fflush(stdout);
    WriteRestoreSequence();
}

void Display::RestoreFromSignal() const {
    if (batch.load()) return;
    WriteRestoreSequence();
}

bool Display::UpdateSize() {
    if (batch.load()) return true;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = winsize{};
    columns = size.ws_col <= kMaxColumns ? size.ws_col : kMaxColumns;
    if (size.ws_row > 2) {
        max_rows = size.ws_row - 2u;
        return size.ws_col >= 10 && size.ws_row >= 5;
    }
    max_rows = 0;
    return false;
}

void Display::Refresh() {
    if (!UpdateSize()) return;
    if (!started.load()) {
        if (!batch.load()) std::fputs("\x1b[H\x1b[0J", stdout);
        started.store(true);
    }
    render();
}

void Display::WriteCut(const char* text, size_t length) {
    if (length > columns) length = columns;
    std::fwrite(text, 1, length, stdout);
}

void Display::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line_buffer, kLineBuffer, format, args);
    va_end(args);
    if (n < 0 || !Visible()) return;
    WriteCut(line_buffer, std::strlen(line_buffer));
}

void Display::PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line_buffer, kLineBuffer, format, args);
    va_end(args);
    if (n >= 0 && Visible()) {
        WriteCut(line_buffer, std::strlen(line_buffer));
        std::fputc('\n', stdout);
    }
    ++line_count;
}

void Display::PrintReverse(const char* format, ...) {
    const bool plain = batch.load();
    const size_t offset = plain ? 0 : kReverseOnLength;
    if (!plain) std::memcpy(line_buffer, kReverseOn, kReverseOnLength);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line_buffer + offset, kLineBuffer - offset, format, args);
    va_end(args);
    if (n < 0 || !Visible()) return;
    WriteCut(line_buffer, std::strlen(line_buffer));
    if (!plain) std::fputs("\x1b[m", stdout);
}

void Display::NewLine() {
    if (Visible()) std::fputc('\n', stdout);
    ++line_count;
}

void Display::CursorUp(uint32_t n) {
    if (batch.load()) return;
    std::fprintf(stdout, "\x1b[%uA", n);
    line_count -= n;
}

void Display::CursorDown(uint32_t n) {
    if (batch.load()) return;
    std::fprintf(stdout, "\x1b[%uB", n);
    line_count += n;
}

void Display::ReturnToTop() {
    CursorUp(line_count);
    if (!batch.load()) line_count = 0;
}

void Display::ClearRest() {
    while (line_count < last_line_count.load()) {
        std::fputs("\x1b[K", stdout);
        CursorDown(1);
    }
    last_line_count.store(line_count);
}

void Display::Flush() { std::fflush(stdout); }

bool Display::ReadKey(bool& input_ended) {
    unsigned char byte = 0;
    ssize_t n = 0;
    do {
        n = read(STDIN_FILENO, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        // Readable without a byte: end of input, or an error other than
        // "nothing yet", which the next readiness retries.
        if (n == 0 || errno != EAGAIN) input_ended = true;
        return true;
    }
    if (have_saved_termios &&
        (byte == saved_termios.c_cc[VINTR] || byte == saved_termios.c_cc[VEOF] ||
         byte == saved_termios.c_cc[VSUSP]))
        return false;
    return (byte | 0x20) != 'q';
}

}  // namespace vantor::qvx
