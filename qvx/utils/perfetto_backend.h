// The Perfetto side of tracing, built only when the Perfetto SDK is found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvx/utils/trace_event.h"
#include "qvx/utils/qvx_layout.h"

namespace perfetto {
class TracingSession;
}
namespace tracer {
class EventTracer;
}

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

uint64_t PerfettoProcessTrackUuid();
tracer::EventTracer* NewEventTracer();
void DeleteEventTracer(tracer::EventTracer* tracer);
// Initialises the in-process backend and starts a session; null on failure
// (the failure is logged).
std::shared_ptr<perfetto::TracingSession> PerfettoStartInProcess(const std::string& config_text);
void PerfettoStopInProcess(const std::shared_ptr<perfetto::TracingSession>& session);
void PerfettoShutdown();
// ph is 'B', 'E' or 'I'.
void PerfettoEmit(char ph, const char* name, uint64_t task_id, const QvxTaskInfo& info, QvxTraceArgs pairs,
                  QvxFlow flow);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
