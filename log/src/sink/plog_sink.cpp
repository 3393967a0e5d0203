/*
 * Writes each log record to Android's system log, once for each buffer its module is bound to, or
 * once through the plain print call when the module has no binding. The "bind" setting is checked,
 * parsed and stored under the module's id, and Save looks that id up for each record. One mutex
 * guards the bindings and the names they are read back with, and Save holds it while it prints, so
 * a change of binding waits for the record being written.
 */
#include "plog_sink.h"

#include <kx_plog.h>

#include <cctype>

#include "../log_error_no.h"
#include "../module_id.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kForkLocks

namespace vantor::vnlog {

namespace {

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The record's whole text, read only inside the record.
std::string RecordText(const LogMsg& msg) {
    const LogBuf& buf = msg.log_buf;
    BinaryPayload binary{};
    // A binary record is shown as its header, its description and two lengths, requested before
    // stored, as in " (BIN: 4096/1024)". One whose payload cannot be read is treated as text
    // below.
    if (msg.log_info.binary_log && ReadBinaryPayload(msg, binary)) {
        std::string text(buf.header_addr, static_cast<size_t>(buf.header_size));
        text += binary.description;
        text += " (BIN: " + std::to_string(binary.requested_length) + "/" +
                std::to_string(binary.stored_length) + ")\n";
        return text;
    }
    // Header and payload are taken as one run of bytes. The length bounds the copy, so the search
    // for a NUL stays inside the record even when it has none.
    std::string text(buf.header_addr,
                     static_cast<uint32_t>(buf.header_size + buf.payload_size));
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

PlogSink::PlogSink(const std::string& name) : ForkHookedSink(name) {
    using namespace std::placeholders;
    RegConfigSetFunc("bind", std::bind(&PlogSink::ConfigSetModuleBind, this, _1, _2));
    RegConfigGetFunc("bind", std::bind(&PlogSink::ConfigGetModuleBind, this, _1, _2));
}

PlogSink::~PlogSink() = default;

// Accepts "app:0,3"; refuses ":3", "app:", "app:x" and "app:1,,2", since a comma must follow a
// digit.
bool PlogSink::CheckParam(const std::string& value) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= value.size()) return false;
    if (!IsDigit(value[colon + 1])) return false;
    for (size_t i = colon + 2; i < value.size(); ++i) {
        if (IsDigit(value[i])) continue;
        if (value[i] == ',' && IsDigit(value[i - 1])) continue;
        return false;
    }
    return true;
}

bool PlogSink::ConfigSetModuleBind(const std::string&, const std::string& value) {
    if (!CheckParam(value)) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    size_t colon = value.find(':');
    std::string module = value.substr(0, colon);
    std::vector<uint8_t> ids;
    std::string piece;
    for (size_t i = colon + 1; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ',') {
            unsigned long number = 0;
            // The remainder is taken at each digit, so a long number cannot overflow: "259" goes
            // 2, 25, 3.
            for (char c : piece) number = (number * 10 + static_cast<unsigned>(c - '0')) % 256;
            ids.push_back(static_cast<uint8_t>(number));
            piece.clear();
            if (i == value.size()) break;
        } else {
            piece += value[i];
        }
    }
    uint64_t id = ModuleId(module.c_str());
    std::lock_guard<std::mutex> lock(bind_mutex_);
    // A second bind of the same module replaces its list.
    module_binds_[id] = std::move(ids);
    module_names_[id] = module;
    return true;
}

bool PlogSink::ConfigGetModuleBind(const std::string&, std::string& value) {
    std::lock_guard<std::mutex> lock(bind_mutex_);
    for (const auto& [id, buffers] : module_binds_) {
        // Appends to what value already holds, as in "app:0,3 ".
        value += module_names_[id] + ":";
        for (size_t i = 0; i < buffers.size(); ++i) {
            if (i > 0) value += ",";
            value += std::to_string(buffers[i]);
        }
        value += " ";
    }
    return true;
}

bool PlogSink::Save(std::shared_ptr<LogMsg>& msg) {
    const LogInfo& info = msg->log_info;
    const char* tag = info.module_name != nullptr ? info.module_name : "";
    std::string text = RecordText(*msg);
    // Level 0 becomes 2, Android's verbose priority.
    int priority = static_cast<int>(info.level) + 2;
    std::unique_lock<std::mutex> lock(bind_mutex_, std::defer_lock);
    if (!LockForRecord(lock)) return false;
    auto it = module_binds_.find(info.module_id);
    if (it == module_binds_.end()) {
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        __android_log_print(priority, tag, "%s", text.c_str());
        return true;
    }
    for (uint8_t buffer : it->second) {
        if (buffer != 0) {
            __android_log_buf_print(buffer, priority, tag, "%s", text.c_str());
        } else {
            __android_log_print(priority, tag, "%s", text.c_str());
        }
    }
    return true;
}

}  // namespace vantor::vnlog
