// Process-wide choice of the trace mode (Perfetto, JSON lines or none).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace perfetto {
class TracingSession;
}
namespace tracer {
class EventTracer;
}

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

enum QVXTraceType : int8_t {
    perfetto = 0,
    json = 1,
    none = 2,
};

class QVX_EXPORT QVXTraceManager {
public:
    static QVXTraceManager* GetInstance();

    // Track id XORed into task ids to form flow ids: 0 in relay mode so that
    // a client and the service agree.
    void SetTrackId(bool relay);
    void SetShutdownCb(std::function<void()> cb);

    bool InitializePerfetto(const char* path);
    bool StartTracing(const std::string& config_text);
    void StopTracing();
    bool NeedShutdown() const;
    void Shutdown();
    // At the process's exit: the trace is written and the NMU cores the
    // shutdown callback closes are closed, the manager itself kept.
    void EndAtExit();

    QVXTraceType trace_type_ = none;
    uint64_t track_id_ = 0;
    bool session_started_ = false;
    bool perfetto_inited_ = false;
    std::shared_ptr<perfetto::TracingSession> tracing_session_;
    tracer::EventTracer* event_tracer_ = nullptr;
    std::function<void()> shutdown_cb_;

    QVXTraceManager(const QVXTraceManager&) = delete;
    QVXTraceManager& operator=(const QVXTraceManager&) = delete;

private:
    friend ProcessStatic<QVXTraceManager>;
    QVXTraceManager();
    ~QVXTraceManager();
};

// True while no trace is written in either mode: paths run for every task
// skip building their events then.
inline bool QvxTraceOff() { return QVXTraceManager::GetInstance()->trace_type_ == none; }

// Runs cb at once, or, while Perfetto tracing is on, after Perfetto has
// been shut down at process exit.
QVX_EXPORT void TraceShutdown(std::function<void()> cb);

// The process id, read once.
QVX_EXPORT int GetPid();
// First word of /proc/self/comm, read once ("" when unreadable).
QVX_EXPORT const std::string& GetProcessName();

// JSON string escaping for trace lines: quotes, backslashes and control
// characters; ordinary names are unchanged.
QVX_EXPORT std::string JsonEscape(const std::string& text);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
