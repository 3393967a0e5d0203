// The Perfetto side of tracing, built only when the Perfetto SDK is found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvx/utils/trace_event.h"

namespace perfetto {
class TracingSession;
}
namespace tracer {
class EventTracer;
}

namespace vantor::qvx {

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

}  // namespace vantor::qvx
