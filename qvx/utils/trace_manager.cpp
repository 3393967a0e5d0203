/*
 * Decides once, while the singleton is built, how this process traces: not at all, as JSON lines,
 * or through Perfetto, going by environment variables and the module's log level. The choice kept
 * in trace_type_ then steers teardown: TraceShutdown runs its callback at once unless Perfetto is
 * in use, and otherwise stores it for Shutdown, which runs it after any backend shutdown.
 * StopTracing comes before Shutdown, in EndAtExit and in the destructor alike.
 */
#include "qvx/utils/trace_manager.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "qvx/utils/time_util.h"
#include "qvx/utils/env_util.h"
#include "utils/qvx_log.h"

#ifdef KX_QVX_WITH_PERFETTO
#include "utils/perfetto_backend.h"
#endif

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

#ifndef KX_QVX_WITH_PERFETTO
// Stands for the tracing library's per-process track uuid when Perfetto is
// not built in: non-zero and fixed for the process.
uint64_t ProcessTrackUuid() {
    static const uint64_t uuid = [] {
        std::random_device rd;
        uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ TimeUtil::CurrentNano() ^
                     (static_cast<uint64_t>(getpid()) << 17);
        // Zero is taken: SetTrackId stores 0 for a relay, so a mix that comes out as 0 becomes 1.
        return v == 0 ? 1 : v;
    }();
    return uuid;
}
#endif

}  // namespace

QVXTraceManager* QVXTraceManager::GetInstance() {
    static ProcessStatic<QVXTraceManager> instance;
    return &instance.Get();
}

QVXTraceManager::QVXTraceManager() {
    // Read as every level variable is: a value the log library would refuse
    // is warned about and the trace stays off.
    const int32_t level = env::ModuleLogLevel("KX_QVX_TRACE_LOG_LEVEL", kQvxTraceModule, vnlog_wrapper::log_never);
    vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel("QVXT", static_cast<vnlog_wrapper::LogLevel>(level));
    std::cout << "[" << "QVXT" << "]: log level = " << level << std::endl;

    const char* perfetto_env = std::getenv("KX_QVX_ENABLE_PERFETTO");
    // Four characters are compared, so "true" and "true1" both choose Perfetto, while "TRUE" and
    // "1" do not.
    if (perfetto_env != nullptr && std::strncmp(perfetto_env, "true", 4) == 0) {
        const char* path = std::getenv("KX_QVX_PERFETTO_CONFIG_PATH");
#ifdef KX_QVX_WITH_PERFETTO
        // Malformed JSON, or a key holding the wrong type, throws before any tracer is made.
        // Caught here, it turns tracing off instead of escaping the constructor.
        try {
            trace_type_ = InitializePerfetto(path) ? perfetto : none;
        } catch (const nlohmann::json::exception& e) {
            QVX_LOGE("Init perfetto json file {} failed: {}", path ? path : "", e.what());
            trace_type_ = none;
            return;
        }
#else
        (void)path;
        QVX_LOGW("Perfetto tracing is not built into this library, trace is disabled");
        trace_type_ = none;
#endif
    } else if (level != 0) {
        trace_type_ = none;
    } else {
        trace_type_ = json;
        if (TraceLinesEnabled()) {
            // A metadata event that names the process for a trace viewer: pid 42 and name app give
            // {"name":"process_name","ph":"M","pid":42,"tid":0,"args":{"name":"app"}}. The name is
            // escaped because it is spliced into a JSON string.
            std::string line = "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(GetPid()) +
                               ",\"tid\":0,\"args\":{\"name\":\"" + JsonEscape(GetProcessName()) + "\"}}";
            WriteTraceLine(line);
        }
    }
    QVX_LOGD("QVX trace type: {}", static_cast<int>(trace_type_));
}

void QVXTraceManager::EndAtExit() {
    StopTracing();
    Shutdown();
}

QVXTraceManager::~QVXTraceManager() {
    StopTracing();
    Shutdown();
    shutdown_cb_ = nullptr;
#ifdef KX_QVX_WITH_PERFETTO
    // Without a config path perfetto_inited_ stays false, so Shutdown leaves the tracer alone and
    // it is released here. Where Shutdown did release it, the pointer is already null.
    DeleteEventTracer(event_tracer_);
#endif
    event_tracer_ = nullptr;
    tracing_session_.reset();
}

void QVXTraceManager::SetTrackId(bool relay) {
#ifdef KX_QVX_WITH_PERFETTO
    track_id_ = relay ? 0 : PerfettoProcessTrackUuid();
#else
    track_id_ = relay ? 0 : ProcessTrackUuid();
#endif
}

void QVXTraceManager::SetShutdownCb(std::function<void()> cb) { shutdown_cb_ = std::move(cb); }

// Returns whether tracing can run, which the constructor turns into trace_type_. No path means a
// plain event tracer; a file naming "in_process" starts a session from its "trace_config" text;
// any other backend, or none named, gets an event tracer that Shutdown must later take down.
bool QVXTraceManager::InitializePerfetto(const char* path) {
#ifdef KX_QVX_WITH_PERFETTO
    if (path == nullptr) {
        QVX_LOGD("perfetto config path not set, set backend to system");
        DeleteEventTracer(event_tracer_);
        event_tracer_ = NewEventTracer();
        return event_tracer_ != nullptr;
    }
    std::ifstream file(path);
    if (!file.is_open()) {
        QVX_LOGE("open perfetto config file {} failed", path);
        return false;
    }
    nlohmann::json config = nlohmann::json::parse(file);
    std::string backend = config.value("backend", std::string("unknown"));
    QVX_LOGD("perfetto backend type: {}", backend);
    if (backend == "in_process") {
        return StartTracing(config.value("trace_config", std::string()));
    }
    DeleteEventTracer(event_tracer_);
    event_tracer_ = NewEventTracer();
    perfetto_inited_ = true;
    return event_tracer_ != nullptr;
#else
    (void)path;
    return false;
#endif
}

bool QVXTraceManager::StartTracing(const std::string& config_text) {
    if (config_text.empty()) {
        QVX_LOGE("Perfetto trace config file is empty");
        return false;
    }
#ifdef KX_QVX_WITH_PERFETTO
    auto session = PerfettoStartInProcess(config_text);
    if (!session) return false;
    // State changes only once a session exists, so a failed start leaves StopTracing with nothing
    // to do.
    tracing_session_ = std::move(session);
    perfetto_inited_ = true;
    session_started_ = true;
    return true;
#else
    return false;
#endif
}

void QVXTraceManager::StopTracing() {
    if (!session_started_) return;
    QVX_LOGD("stop tracing");
#ifdef KX_QVX_WITH_PERFETTO
    PerfettoStopInProcess(tracing_session_);
#endif
}

// True just for a tracer set up from a config file. An in-process session fails the last test, and
// a tracer made without a config path fails the middle one.
bool QVXTraceManager::NeedShutdown() const {
    return trace_type_ == perfetto && perfetto_inited_ && !session_started_;
}

void QVXTraceManager::Shutdown() {
    if (NeedShutdown()) {
        QVX_LOGD("perfetto shutdown");
#ifdef KX_QVX_WITH_PERFETTO
        DeleteEventTracer(event_tracer_);
        event_tracer_ = nullptr;
        PerfettoShutdown();
#endif
        // Cleared so that a second call skips the backend. The callback below does not depend on
        // it and runs in any mode if one is set.
        perfetto_inited_ = false;
    }
    if (shutdown_cb_) {
        QVX_LOGD("decay close nmu core");
        shutdown_cb_();
    }
}

// Without Perfetto there is nothing to wait for, so the callback runs before this returns. With
// it, the callback replaces any stored earlier and waits for Shutdown; an empty one clears the
// stored one.
void TraceShutdown(std::function<void()> cb) {
    QVXTraceManager* manager = QVXTraceManager::GetInstance();
    if (manager->trace_type_ != perfetto) {
        if (!cb) return;
        QVX_LOGD("immediately close nmu core");
        cb();
        return;
    }
    manager->SetShutdownCb(cb);
}

// Asked each time: a forked child's lines carry its own.
int GetPid() { return getpid(); }

const std::string& GetProcessName() {
    static const ProcessStatic<const std::string> name([] {
        std::string word;
        std::ifstream comm("/proc/self/comm");
        // Reading stops at white space, so "my app" yields "my"; an unreadable file yields an
        // empty name.
        if (comm.is_open()) comm >> word;
        return word;
    }());
    return name.Get();
}

namespace {

// Made as the library loads, before a host can fork: no child copies the
// guard of their making held.
[[maybe_unused]] const std::string& process_name_made_at_load = GetProcessName();
#ifndef KX_QVX_WITH_PERFETTO
[[maybe_unused]] const uint64_t track_uuid_made_at_load = ProcessTrackUuid();
#endif

}  // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Other control bytes take the six-character form, 0x01 ending in u0001, which
                // fits buf with its terminator. Because c is unsigned, UTF-8 bytes from 0x80 up
                // miss this test and pass through unchanged.
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
