/*
 * Records trace events in a Perfetto session that runs inside this process. A session is started
 * from a text config, then begin, end and instant events are emitted into the "dnn" category, and
 * the session is stopped before the SDK is shut down. Starting has to come first, since it
 * initialises the SDK and registers the track-event source; while tracing is not enabled,
 * PerfettoEmit returns without recording.
 */
#include "utils/perfetto_backend.h"

#include <perfetto.h>
#include <tracer/event_tracer.h>

#include "qvx/utils/trace_manager.h"
#include "utils/qvx_log.h"

PERFETTO_DEFINE_CATEGORIES(perfetto::Category("dnn").SetDescription("platform core tasks and ops"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

const perfetto::DynamicCategory kDnn{"dnn"};

void AddPairs(perfetto::EventContext& ctx, QvxTraceArgs pairs) {
    for (const auto& pair : pairs) {
        if (const auto* i = std::get_if<int64_t>(&pair.value)) {
            ctx.AddDebugAnnotation(perfetto::DynamicString{pair.key}, *i);
        } else if (const auto* u = std::get_if<uint64_t>(&pair.value)) {
            ctx.AddDebugAnnotation(perfetto::DynamicString{pair.key}, *u);
        } else {
            // A string_view need not end in a null byte, so the text is copied by its length
            // before it is handed on.
            std::string text(std::get<std::string_view>(pair.value));
            ctx.AddDebugAnnotation(perfetto::DynamicString{pair.key}, text);
        }
    }
}

}  // namespace

uint64_t PerfettoProcessTrackUuid() { return perfetto::Track::process_uuid; }

tracer::EventTracer* NewEventTracer() { return new tracer::EventTracer(); }

// The header only forward-declares the tracer, so it is deleted here, where its type is complete
// and its destructor runs.
void DeleteEventTracer(tracer::EventTracer* tracer) { delete tracer; }

// A config that does not parse yields null, but the SDK stays initialised.
std::shared_ptr<perfetto::TracingSession> PerfettoStartInProcess(const std::string& config_text) {
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kInProcessBackend;
    perfetto::Tracing::Initialize(args);
    perfetto::TrackEvent::Register();
    perfetto::TraceConfig config;
    if (!perfetto::ParseTraceConfig(config_text, &config, false)) {
        QVX_LOGE("Perfetto parse trace config failed.");
        return nullptr;
    }
    QVX_LOGD("Perfetto parse trace config success.");
    std::unique_ptr<perfetto::TracingSession> created = perfetto::Tracing::NewTrace();
    if (!created) return nullptr;  // no session to use
    std::shared_ptr<perfetto::TracingSession> session(std::move(created));
    session->Setup(config, -1);
    QVX_LOGD("start tracing");
    // Returns once the session has started, so events the caller emits afterwards are not lost to
    // a start still under way.
    session->StartBlocking();
    return session;
}

void PerfettoStopInProcess(const std::shared_ptr<perfetto::TracingSession>& session) {
    // Flushed while the session still runs, so that buffered events reach it before it stops.
    if (perfetto::TrackEvent::IsEnabled()) perfetto::TrackEvent::Flush();
    if (session) session->StopBlocking();
}

void PerfettoShutdown() {
    if (perfetto::TrackEvent::IsEnabled()) perfetto::TrackEvent::Flush();
    perfetto::Tracing::Shutdown();
}

void PerfettoEmit(char ph, const char* name, uint64_t task_id, const QvxTaskInfo& info, QvxTraceArgs pairs,
                  QvxFlow flow) {
    if (!perfetto::TrackEvent::IsEnabled()) return;
    // Must equal QvxFlowId for the same task, or the arrows between events would not join: task 5
    // with a track_id_ of 0x30 gives 0x35.
    const uint64_t flow_id = task_id ^ QVXTraceManager::GetInstance()->track_id_;
    auto body = [&](perfetto::EventContext ctx) {
        // An end event without task information carries only its pairs.
        if (!info.Empty() || ph != 'E') {
            ctx.AddDebugAnnotation("task_id", task_id);
            ctx.AddDebugAnnotation("task_info", info.Get());
        }
        AddPairs(ctx, pairs);
    };
    // Read once, before body runs, so the time spent formatting the annotations does not shift the
    // event's timestamp.
    const auto time = perfetto::internal::TrackEventInternal::GetTraceTime();
    switch (ph) {
        case 'B':
            if (flow == QvxFlow::next) {
                TRACE_EVENT_BEGIN(kDnn, perfetto::DynamicString{name}, time, perfetto::Flow::Global(flow_id), body);
            } else if (flow == QvxFlow::terminate) {
                // Ends the flow at this slice, where Flow::Global would leave it open for later
                // events.
                TRACE_EVENT_BEGIN(kDnn, perfetto::DynamicString{name}, time,
                                  perfetto::TerminatingFlow::Global(flow_id), body);
            } else {
                TRACE_EVENT_BEGIN(kDnn, perfetto::DynamicString{name}, time, body);
            }
            break;
        case 'E':
            // An end closes the innermost open slice of its track, so it needs neither name nor
            // flow.
            TRACE_EVENT_END(kDnn, time, body);
            break;
        default:
            if (flow == QvxFlow::terminate) {
                TRACE_EVENT_INSTANT(kDnn, perfetto::DynamicString{name}, time,
                                    perfetto::TerminatingFlow::Global(flow_id), body);
            } else if (flow == QvxFlow::next) {
                TRACE_EVENT_INSTANT(kDnn, perfetto::DynamicString{name}, time, perfetto::Flow::Global(flow_id), body);
            } else {
                TRACE_EVENT_INSTANT(kDnn, perfetto::DynamicString{name}, time, body);
            }
            break;
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
