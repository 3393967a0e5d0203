#include "console_sink.h"

#include <unistd.h>

#include "../log_error_no.h"
#include "ansi_color.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kForkLocks

namespace vantor::vnlog {

bool ParseBoolOption(const std::string& value, bool& out) {
    if (value == "true" || value == "True" || value == "TRUE") {
        out = true;
        return true;
    }
    if (value == "false" || value == "False" || value == "FALSE") {
        out = false;
        return true;
    }
    return false;
}

ConsoleSink::ConsoleSink(const std::string& name) : ForkHookedSink(name) {
    using namespace std::placeholders;
    RegConfigSetFunc("ShowColor", std::bind(&ConsoleSink::ConfigSetShowColor, this, _1, _2));
    RegConfigGetFunc("ShowColor", std::bind(&ConsoleSink::ConfigGetShowColor, this, _1, _2));
}

ConsoleSink::~ConsoleSink() = default;

bool ConsoleSink::Save(std::shared_ptr<LogMsg>& msg) {
    const LogInfo& info = msg->log_info;
    std::string text;
    BinaryPayload binary{};
    if (info.binary_log && ReadBinaryPayload(*msg, binary)) {
        text.assign(msg->log_buf.header_addr, static_cast<size_t>(msg->log_buf.header_size));
        text += binary.description;
        text += " (BIN: " + std::to_string(binary.requested_length) + "/" +
                std::to_string(binary.stored_length) + ")\n";
    } else {
        text.assign(msg->log_buf.header_addr,
                    static_cast<size_t>(msg->log_buf.header_size + msg->log_buf.payload_size));
    }
    if (show_color_.load(std::memory_order_relaxed)) {
        text = ansi_color::Coloured(info.level, text.data(), text.size());
    }
    Output(info.level, info.module_name, text);
    return true;
}

bool ConsoleSink::Flush() {
    // Under the lock its swap takes: the console stays on through a change.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!LockForRecord(lock)) return true;
    if (flush_func_) flush_func_();
    return true;
}

bool ConsoleSink::SetRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                                  bool keep_console_output) {
    std::lock_guard<std::mutex> lock(mutex_);
    redirect_func_ = func;
    flush_func_ = flush_func;
    keep_console_output_.store(keep_console_output);
    redirected_.store(static_cast<bool>(func));
    return true;
}

void ConsoleSink::Output(LogLevel level, const char* module_name, const std::string& text) {
    bool to_output = true;
    if (redirected_.load()) {
        // The function and whether the console keeps its output are read
        // together with the call: a change beside the record leaves it to
        // the one setting or the other, never to neither.
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (LockForRecord(lock)) {
            to_output = !redirect_func_ || keep_console_output_.load();
            if (redirect_func_)
                redirect_func_(level, module_name, text.data(), static_cast<int>(text.size()));
        } else {
            to_output = keep_console_output_.load();
        }
    }
    // One write per record, without the lock, which would make it no more
    // whole and a fork wait for a stalled output.
    if (to_output) {
        [[maybe_unused]] ssize_t written = ::write(1, text.data(), text.size());
    }
}

bool ConsoleSink::ConfigSetShowColor(const std::string&, const std::string& value) {
    bool show = false;
    if (!ParseBoolOption(value, show)) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    show_color_.store(show, std::memory_order_relaxed);
    return true;
}

bool ConsoleSink::ConfigGetShowColor(const std::string&, std::string& value) {
    value = show_color_.load(std::memory_order_relaxed) ? "true" : "false";
    return true;
}

}  // namespace vantor::vnlog
