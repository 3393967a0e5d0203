// Records built by hand for sink tests: a record owns its text area, so that
// sinks and file stores may keep it as long as they like.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log_msg.h"
#include "module_id.h"

namespace log_test {

struct RecordStorage {
    vantor::vnlog::LogMsg msg{};
    std::vector<char> area;
    std::string module;
};

// prefix and payload lie next to each other with room on both sides, as in
// a record block of the log core.
inline std::shared_ptr<vantor::vnlog::LogMsg> MakeRecord(
    const std::string& prefix, const std::string& payload,
    vantor::vnlog::LogLevel level = vantor::vnlog::log_info, const std::string& module = "cam",
    int64_t mono_ts = 0) {
    auto storage = std::make_shared<RecordStorage>();
    constexpr size_t kRoom = 32;
    storage->area.assign(kRoom + prefix.size() + payload.size() + kRoom, '\0');
    storage->module = module;
    char* start = storage->area.data();
    char* header = start + kRoom;
    std::memcpy(header, prefix.data(), prefix.size());
    std::memcpy(header + prefix.size(), payload.data(), payload.size());
    auto& msg = storage->msg;
    msg.log_buf.start_addr = start;
    msg.log_buf.end_addr = start + storage->area.size();
    msg.log_buf.header_addr = header;
    msg.log_buf.header_size = static_cast<int32_t>(prefix.size());
    msg.log_buf.payload_addr = header + prefix.size();
    msg.log_buf.payload_size = static_cast<int32_t>(payload.size());
    msg.log_buf.tail_addr = header + prefix.size() + payload.size();
    msg.log_info.level = level;
    msg.log_info.module_name = storage->module.c_str();
    msg.log_info.module_id = vantor::vnlog::ModuleId(storage->module.c_str());
    msg.log_info.mono_ts = mono_ts;
    return std::shared_ptr<vantor::vnlog::LogMsg>(storage, &storage->msg);
}

// A binary record: description, NUL, two big-endian lengths, the data.
inline std::shared_ptr<vantor::vnlog::LogMsg> MakeBinaryRecord(const std::string& prefix,
                                                               const std::string& description,
                                                               int32_t requested,
                                                               const std::string& data,
                                                               const std::string& module = "cam") {
    std::string payload = description;
    payload.push_back('\0');
    auto put = [&payload](int32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back(static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF));
    };
    put(requested);
    put(static_cast<int32_t>(data.size()));
    payload += data;
    auto msg = MakeRecord(prefix, payload, vantor::vnlog::log_info, module);
    msg->log_info.binary_log = true;
    return msg;
}

inline std::vector<std::string> SortedFileNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace log_test
