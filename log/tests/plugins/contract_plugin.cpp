// A sink plug-in made as a library from outside this system is made: its
// sink's base class is declared here, from the plug-in interface alone (the
// base's fields and its twelve virtual operations in their order), not
// taken from this library's header, which has operations past the twelfth.
// Each record is appended, under the sink's own lock, to the file
// <directory>/<sink name>.log; init's argument is a ContractPluginHost.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "contract_plugin.h"
#include "log_level.h"
#include "log_msg.h"

namespace vantor::vnlog {

class LogContext;

class BaseSink {
  public:
    using ConfigSetFunc = std::function<bool(const std::string& key, const std::string& value)>;
    using ConfigGetFunc = std::function<bool(const std::string& key, std::string& value)>;

    explicit BaseSink(const std::string& name) : sink_name_(name) {}

    virtual bool Save(std::shared_ptr<LogMsg>& msg) = 0;
    virtual bool SetLogLevel(LogLevel level) {
        log_level_.store(level);
        return true;
    }
    virtual bool Flush() { return true; }
    virtual bool FlushToDisk() { return true; }
    virtual int64_t GetReservedSize() const { return 0; }
    virtual bool FormatLogPrefix(LogMsg*) { return false; }
    virtual bool SetPrefixFormat(const std::string&) { return false; }
    virtual bool NeedFormatPrefix() { return false; }
    virtual ~BaseSink() = default;
    virtual bool OnSinkEnable() = 0;
    virtual bool OnSinkDisable() = 0;
    virtual bool CheckConfig() = 0;

    LogStats stats_;
    std::atomic<int64_t> last_saved_ts_{0};
    std::atomic<int64_t> last_failed_ts_{0};
    uint64_t flushed_count_ = 0;
    std::atomic<bool> enabled_{false};
    std::atomic<LogLevel> log_level_{log_trace};
    LogContext* context_ = nullptr;
    std::string sink_name_;
    std::string sink_type_;

  protected:
    std::unordered_map<std::string, ConfigSetFunc> config_set_funcs_;
    std::unordered_map<std::string, ConfigGetFunc> config_get_funcs_;
    std::vector<uint64_t> white_list_ids_;
    std::vector<std::string> white_list_;
};

}  // namespace vantor::vnlog

namespace {

// Never destroyed: the library calls the plug-in's sinks until its release
// at the process's end, which comes after the plug-in's static destructors
// (a switch, a record or a flush its dispatcher hands on meanwhile).
std::string& directory = *new std::string;
ContractPluginHost host;
// The plug-in's own lock for all its sinks, as a library's table of them.
std::mutex plugin_mutex;

class AppendingSink : public vantor::vnlog::BaseSink {
  public:
    explicit AppendingSink(const std::string& name) : BaseSink(name) {}

    bool Save(std::shared_ptr<vantor::vnlog::LogMsg>& msg) override {
        uint64_t saved = 0;
        { std::lock_guard<std::mutex> all(plugin_mutex); }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (fd_ < 0) return false;
            const vantor::vnlog::LogBuf& buf = msg->log_buf;
            const size_t size = static_cast<size_t>(buf.header_size) + buf.payload_size;
            if (::write(fd_, buf.header_addr, size) != static_cast<ssize_t>(size)) return false;
            saved = ++saved_;
        }
        if (host.after_save != nullptr) host.after_save(saved);
        if (host.after_save_of != nullptr) host.after_save_of(sink_name_.c_str(), saved);
        return true;
    }
    bool SetLogLevel(vantor::vnlog::LogLevel level) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log_level_.store(level);
        if (host.under_own_lock != nullptr) host.under_own_lock();
        return true;
    }
    bool OnSinkEnable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string path = directory + "/" + sink_name_ + ".log";
        fd_ = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }
    bool OnSinkDisable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (host.under_own_lock != nullptr) host.under_own_lock();
        return true;
    }
    bool CheckConfig() override { return !directory.empty(); }

  private:
    std::mutex mutex_;
    int fd_ = -1;
    uint64_t saved_ = 0;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int vnlog_plugin_init(void* arg) {
    if (arg == nullptr) return -1;
    host = *static_cast<const ContractPluginHost*>(arg);
    if (host.directory == nullptr) return -1;
    directory = host.directory;
    return 0;
}

__attribute__((visibility("default"))) void vnlog_plugin_release() {}

__attribute__((visibility("default"))) const char* vnlog_plugin_get_sink_type() {
    return "appending";
}

__attribute__((visibility("default"))) vantor::vnlog::BaseSink* vnlog_plugin_create_sink(
    const char* sink_name) {
    std::lock_guard<std::mutex> all(plugin_mutex);
    if (host.under_plugin_lock != nullptr) host.under_plugin_lock();
    return new AppendingSink(sink_name);
}

__attribute__((visibility("default"))) void vnlog_plugin_destroy_sink(
    vantor::vnlog::BaseSink* sink) {
    delete sink;
}
}
