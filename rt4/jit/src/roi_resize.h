// One region-of-interest resize request turned into an NMU program: its
// checks, the driver that plans, budgets and emits the four stages, and the
// filler word that pads a buffer.
#pragma once

#include "jit_march.h"
#include "jit_records.h"
#include "stage_plan.h"

namespace kxrt4_jit::m30_jit {

Result<void> validate(const JitMarch& march, const RoiResize& request);
// Appends the request's program; any failure comes back wrapped with the
// request's debug text.
Result<void> generate(const JitMarch& march, const RoiResize& request);
Result<void> push_filler(JitVector& v);

}  // namespace kxrt4_jit::m30_jit
