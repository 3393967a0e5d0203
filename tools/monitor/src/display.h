// The text screen: raw terminal mode, in-place frames, or plain batch text.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace vantor::qvx {

struct ScaledValue {
    uint64_t value = 0;
    uint32_t tenths = 0;
    char unit = ' ';
};

ScaledValue ScaleBytes(uint64_t bytes);

class Display {
public:
    explicit Display(bool batch);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    void EnterRawMode();
    void Restore();
    // Async-signal-safe form of Restore: raw writes and tcsetattr only.
    void RestoreFromSignal() const;
    bool UpdateSize();
    void Refresh();
    void SetRenderer(std::function<void()> renderer) { render = std::move(renderer); }

    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintReverse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void NewLine();
    void CursorUp(uint32_t n);
    void CursorDown(uint32_t n);
    void ReturnToTop();
    void ClearRest();
    void Flush();

    // False for a quit key. `input_ended` is set when standard input has no
    // more to give (end of input or a read error).
    bool ReadKey(bool& input_ended);

private:
    static constexpr size_t kLineBuffer = 448;

    bool Visible() const { return line_count <= max_rows; }
    void WriteCut(const char* text, size_t length);
    // Writes the restore sequence with write(2); used by both restores.
    void WriteRestoreSequence() const;

    std::function<void()> render;
    termios saved_termios{};
    termios raw_termios{};
    bool have_saved_termios = false;
    char line_buffer[kLineBuffer] = {};
    std::atomic<bool> started{false};
    std::atomic<bool> batch;
    uint64_t max_rows = 0;
    uint32_t columns = 447;
    uint32_t line_count = 0;
    std::atomic<uint32_t> last_line_count{0};
};

}  // namespace vantor::qvx
