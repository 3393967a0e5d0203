/*
 * Turns a JSON configuration into checked values held in the object's fields. Load reads and
 * parses a file, then runs the base, module level and sink parsers under one lock; ParseConfigJson
 * does the same for a document already parsed. A parser reports a bad value and returns false,
 * while a value of the wrong JSON type throws. Nothing is rolled back on failure, so what was
 * stored before the fault stays. GetConfigParams copies the values out afterwards.
 */
#include "config_manager.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "json_int32.h"
#include "log_report.h"

// The way out of the process never reaches this code.
// exit waits: kNotOnTheWayOut

namespace vantor::vnlog {

// The words a file may use for levels, matched exactly: "log_warn" is known, "warn" and "LOG_WARN"
// are not.
ConfigManager::ConfigManager()
    : level_words_{{"log_trace", log_trace}, {"log_debug", log_debug},
                   {"log_info", log_info},   {"log_warn", log_warn},
                   {"log_err", log_err},     {"log_critical", log_critical},
                   {"log_never", log_never}} {}

// The text is cut to 255 characters and its terminator. It is passed on through "%s", so that a
// percent sign from a file name or a JSON value is not read as a format again.
void ConfigManager::ErrorOutput(const char* file, int line, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ReportError(file, line, "%s", text);
}

bool ConfigManager::Load(const std::string& path) {
    std::ifstream in(path);
    // The configuration is optional: a file that cannot be opened is reported, but counts as
    // success and leaves the fields as they were.
    if (!in.is_open()) {
        ErrorOutput(__FILE__, __LINE__, "open file: %s failed\n", path.c_str());
        return true;
    }
    try {
        // The last argument lets a syntax error throw, which the first handler below reports with
        // its position. An empty file is such an error too.
        nlohmann::json doc = nlohmann::json::parse(in, nullptr, true);
        bool base_ok;
        bool module_ok;
        bool sink_ok;
        {
            // The three parsers take no lock themselves and rely on their caller's. The mutex is
            // not recursive, so none of them may call ParseConfigJson.
            std::lock_guard<std::mutex> lock(mutex_);
            // Each result is kept before they are combined, so a false from one parser does not
            // stop the next and one pass can report several faults. An exception does skip the
            // rest.
            base_ok = ParseBaseConfigJson(doc);
            module_ok = ParseModuleLevelConfigJson(doc);
            sink_ok = ParseSinkJsonOptionsJson(doc);
        }
        if (base_ok && module_ok && sink_ok) return true;
        ErrorOutput(__FILE__, __LINE__, "ParseConfigJson file: %s failed\n", path.c_str());
        return false;
    } catch (const nlohmann::json::parse_error& error) {
        ErrorOutput(__FILE__, __LINE__, "parse config file: %s failed, reason:%s\n", path.c_str(),
                    error.what());
    } catch (const nlohmann::json::type_error& error) {
        ErrorOutput(__FILE__, __LINE__, "open config file:%s failed reason:%s\n", path.c_str(),
                    error.what());
    } catch (...) {
        // Takes the other json exceptions, such as the invalid_iterator that key() throws on a
        // module_level that is no object.
        ErrorOutput(__FILE__, __LINE__, "open config file:%s\n", path.c_str());
    }
    return false;
}

// Exceptions are not caught here as they are in Load: a value of the wrong type reaches the
// caller, with the lock released on the way.
bool ConfigManager::ParseConfigJson(const nlohmann::json& doc) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool base_ok = ParseBaseConfigJson(doc);
    bool module_ok = ParseModuleLevelConfigJson(doc);
    bool sink_ok = ParseSinkJsonOptionsJson(doc);
    return base_ok && module_ok && sink_ok;
}

// A document that is no object counts as one without settings. Values are stored as they are read:
// with a good app_name and an unknown global_level, the name is kept, cmd_control is not looked at
// and the result is false.
bool ConfigManager::ParseBaseConfigJson(const nlohmann::json& doc) {
    if (!doc.is_object()) return true;
    if (doc.contains("app_name")) app_name_ = doc["app_name"].get<std::string>();
    if (doc.contains("prefix_format")) prefix_format_ = doc["prefix_format"].get<std::string>();
    if (doc.contains("global_level")) {
        std::string word = doc["global_level"].get<std::string>();
        auto it = level_words_.find(word);
        if (it == level_words_.end()) {
            ErrorOutput(__FILE__, __LINE__, "global_level is invalid:%s failed\n", word.c_str());
            return false;
        }
        global_level_ = it->second;
    }
    if (doc.contains("cmd_control"))
        cmd_control_enable_ = JsonInt32(doc["cmd_control"]) == 1;
    return true;
}

// Merges into the levels already held: a name read again is overwritten, others stay. With
// {"a":"log_info","b":"loud"}, a is stored before b ends the walk with false.
bool ConfigManager::ParseModuleLevelConfigJson(const nlohmann::json& doc) {
    if (!doc.is_object() || !doc.contains("module_level")) return true;
    const nlohmann::json& levels = doc["module_level"];
    // Walking a non-object yields its elements; key() of such an element
    // throws, which Load reports as a file without module names.
    for (auto it = levels.begin(); it != levels.end(); ++it) {
        std::string word = it.value().get<std::string>();
        auto level = level_words_.find(word);
        if (level == level_words_.end()) {
            ErrorOutput(__FILE__, __LINE__, "module_level is invalid\n");
            return false;
        }
        module_levels_[it.key()] = level->second;
    }
    return true;
}

bool ConfigManager::ParseSinkJsonOptionsJson(const nlohmann::json& doc) {
    // Sinks are replaced, not merged: a later document without a sink key leaves the list empty.
    sink_options_.clear();
    if (!doc.is_object() || !doc.contains("sink")) return true;
    static const char* const kSinkNames[] = {"console", "file", "sd", "tmg"};
    for (const auto& element : doc["sink"]) {
        if (!element.is_object() || !element.contains("sink_name") ||
            !element.contains("enable")) {
            ErrorOutput(__FILE__, __LINE__, "sink must set sink_name and enable\n");
            return false;
        }
        SinkJsonOptions options;
        options.sink_name = element["sink_name"].get<std::string>();
        bool known = false;
        for (const char* name : kSinkNames) known = known || options.sink_name == name;
        if (!known) {
            ErrorOutput(__FILE__, __LINE__, "sink_name:%s is invalid\n",
                        options.sink_name.c_str());
            return false;
        }
        // 4294967297 cut to 32 bits would be 1, hence the test at full width, unsigned values
        // apart from signed ones. 1.0 and true are no integers to the library and are refused.
        const nlohmann::json& enable = element["enable"];
        // Only exactly 0 or 1: a large number must not pass by being cut.
        if (!enable.is_number_integer() ||
            (enable.is_number_unsigned() ? enable.get<uint64_t>() > 1
                                         : (enable.get<int64_t>() < 0 || enable.get<int64_t>() > 1))) {
            ErrorOutput(__FILE__, __LINE__, "enable must set 0 or 1\n");
            return false;
        }
        options.enable = enable.get<int32_t>();
        // Options may be left out, which keeps the empty and zero defaults. Once present, they
        // need file_name, max_size and rotate_number whatever the sink, console included.
        if (element.contains("options")) {
            const nlohmann::json& file = element["options"];
            const char* name = options.sink_name.c_str();
            if (!file.is_object() || !file.contains("file_name")) {
                ErrorOutput(__FILE__, __LINE__, "sink_type %s not contains file_name\n", name);
                return false;
            }
            options.file_name = file["file_name"].get<std::string>();
            if (!file.contains("max_size")) {
                ErrorOutput(__FILE__, __LINE__, "sink_type %s not contains max_size\n", name);
                return false;
            }
            // Checked by hand because get would convert a fraction without complaint, 10.5
            // becoming 10.
            if (!file["max_size"].is_number_integer()) {
                ErrorOutput(__FILE__, __LINE__, "max_size must set int\n");
                return false;
            }
            options.max_size = file["max_size"].get<uint64_t>();
            if (!file.contains("rotate_number")) {
                ErrorOutput(__FILE__, __LINE__, "sink_type %s not contains rotate_number\n",
                            name);
                return false;
            }
            if (!file["rotate_number"].is_number_integer()) {
                ErrorOutput(__FILE__, __LINE__, "rotate must set int\n");
                return false;
            }
            options.rotate_number = file["rotate_number"].get<uint32_t>();
            // Only tmg reads these two keys, and of them only store_path is required; other sinks'
            // are ignored.
            if (options.sink_name == "tmg") {
                if (!file.contains("store_path")) {
                    ErrorOutput(__FILE__, __LINE__, "sink_type %s not contains store_path\n",
                                name);
                    return false;
                }
                options.store_path = file["store_path"].get<std::string>();
                if (file.contains("dir_format"))
                    options.dir_format = file["dir_format"].get<std::string>();
            }
        }
        // Reached only by an element that passed every check; those added before a faulty one stay
        // in the list.
        sink_options_.push_back(std::move(options));
    }
    return true;
}

// Hands out copies that replace what the arguments held. Sinks with enable 0 are included, so the
// caller has to look at that field.
void ConfigManager::GetConfigParams(std::map<std::string, LogLevel>& module_levels,
                                    GlobalJsonOptions& global, std::vector<SinkJsonOptions>& sinks) {
    module_levels = module_levels_;
    global.global_level = global_level_;
    global.app_name = app_name_;
    global.prefix_format = prefix_format_;
    sinks = sink_options_;
}

}  // namespace vantor::vnlog
