#include "log_plugin.h"

#include "log_error_no.h"

namespace vantor::vnlog {

namespace {
template <typename Func>
void Bind(DynLoader* loader, const char* name, Func& entry) {
    void* symbol = nullptr;
    if (loader->GetSymbol(name, symbol)) entry = reinterpret_cast<Func>(symbol);
}
}  // namespace

LogPlugin::LogPlugin() : loader_(DynLoader::CreateDynLoader()) {}

LogPlugin::~LogPlugin() {
    if (release_ != nullptr) release_();
    DynLoader::DestroyDynLoader(loader_);
}

bool LogPlugin::Load(const std::string& path, void* arg) {
    if (!loader_->LoadDynLibrary(path)) return false;
    Bind(loader_, "vnlog_plugin_init", init_);
    Bind(loader_, "vnlog_plugin_release", release_);
    Bind(loader_, "vnlog_plugin_get_sink_type", get_sink_type_);
    Bind(loader_, "vnlog_plugin_create_sink", create_sink_);
    Bind(loader_, "vnlog_plugin_destroy_sink", destroy_sink_);
    if (init_ == nullptr || release_ == nullptr || get_sink_type_ == nullptr ||
        create_sink_ == nullptr || destroy_sink_ == nullptr) {
        VNLOG_SET_ERROR(KX_EINVAL);
        SetLastErrorMsg(path + ": not all plugin interfaces are supported");
        return false;
    }
    if (init_(arg) < 0) {
        VNLOG_SET_ERROR(KX_EACCESS);
        return false;
    }
    return true;
}

std::string LogPlugin::GetFileName() const {
    return loader_->path();
}

std::string LogPlugin::GetSinkType() const {
    const char* type = get_sink_type_ != nullptr ? get_sink_type_() : nullptr;
    return type != nullptr ? type : "";
}

BaseSink* LogPlugin::CreateSink(const std::string& name) {
    return create_sink_(name.c_str());
}

void LogPlugin::DestorySink(BaseSink* sink) {
    destroy_sink_(sink);
}

std::atomic<PluginSinks::Node*> PluginSinks::head_{nullptr};

namespace {
// Whether this thread holds the call lock: a plug-in sink that logs, or
// makes or switches a sink, from inside its own call meets the lock again
// and must not wait for itself.
thread_local bool holds_call_mutex = false;

// Whether this thread's fork took the call lock, which its handlers let go.
thread_local bool fork_took_call_mutex = false;

// Takes the call lock when wanted, unless this thread holds it already;
// whether it took it.
bool TakeCallMutex(bool wanted) {
    if (!wanted || holds_call_mutex) return false;
    PluginSinks::CallMutex().lock();
    holds_call_mutex = true;
    return true;
}

void GiveBackCallMutex(bool taken) {
    if (!taken) return;
    holds_call_mutex = false;
    PluginSinks::CallMutex().unlock();
}

// The call lock for a scope, unless this thread holds it already.
class CallLock {
  public:
    CallLock() : taken_(TakeCallMutex(true)) {}
    ~CallLock() { GiveBackCallMutex(taken_); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

  private:
    bool taken_;
};
}  // namespace

std::mutex& PluginSinks::CallMutex() {
    static std::mutex mutex;
    return mutex;
}

void PluginSinks::Add(const BaseSink* sink) {
    // Adds and removes are rare: they take the call lock among themselves.
    CallLock lock;
    for (Node* node = head_.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        const BaseSink* empty = nullptr;
        if (node->sink.compare_exchange_strong(empty, sink, std::memory_order_acq_rel)) return;
    }
    auto* node = new Node();
    node->sink.store(sink, std::memory_order_relaxed);
    node->next.store(head_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    head_.store(node, std::memory_order_release);
}

void PluginSinks::Remove(const BaseSink* sink) {
    CallLock lock;
    for (Node* node = head_.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        const BaseSink* expected = sink;
        if (node->sink.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
            return;
    }
}

bool PluginSinks::Contains(const BaseSink* sink) {
    for (Node* node = head_.load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        if (node->sink.load(std::memory_order_acquire) == sink) return true;
    }
    return false;
}

PluginSinks::Guard::Guard(const BaseSink* sink) : held_(TakeCallMutex(Contains(sink))) {}

PluginSinks::Guard::~Guard() {
    GiveBackCallMutex(held_);
}

void PluginSinks::LockForFork() {
    fork_took_call_mutex = TakeCallMutex(true);
}

void PluginSinks::UnlockAfterFork() {
    GiveBackCallMutex(fork_took_call_mutex);
    fork_took_call_mutex = false;
}

bool LogPlugin::Unload() {
    VNLOG_SET_ERROR(KX_ENOTSUP);
    return false;
}

}  // namespace vantor::vnlog
