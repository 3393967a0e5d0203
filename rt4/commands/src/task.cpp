/*
 * Guards the march-specific task functions: each wrapper first checks that the march slots are
 * filled, then forwards its arguments, so a call made too early ends in a logged error and does
 * not reach the hook.
 */
#include "task.h"

#include "march_params.hpp"
#include "nmu_task.h"
#include "nmu_task_builder.h"

namespace kxrt4_cmd::task {
namespace {

// As a default argument, the location is evaluated at the call, so the error names the wrapper
// that was called too early and not this helper.
kxrt4::Result<void> MarchReady(kxrt4::source_location location = kxrt4::source_location::current()) {
    if (!kxrt4::march_slots_filled())
        return kxrt4::make_logged_error(kxrt4::Status::InternalError, kTarget, "Nmu not yet initialized", location);
    return {};
}

}  // namespace

kxrt4::Result<void> prepare_funccall(const Command& command, NmuTaskBuilder& builder,
                                     const FunctionCallDemands& demands) {
    auto ready = MarchReady();
    if (!ready) return ready;
    return PrepareFunccall(command, builder, demands, kxrt4::MarchHwParams::Get().RegisterCount());
}

kxrt4::Result<kx_nmu_task_t> alloc_task(int32_t value) {
    auto ready = MarchReady();
    if (!ready) return ready.take_error();
    return AllocTask(value);
}

kxrt4::Result<void> bind_task(kx_nmu_task_t task, PreprocessingRecord& record) {
    auto ready = MarchReady();
    if (!ready) return ready;
    return BindTask(task, record);
}

kxrt4::Result<void> free_task(kx_nmu_task_t task) {
    auto ready = MarchReady();
    if (!ready) return ready;
    return FreeTask(task);
}

}  // namespace kxrt4_cmd::task
