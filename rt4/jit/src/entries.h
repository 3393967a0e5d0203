// The plain entry functions that the resize kernel bodies call: one request,
// a batch of requests over one output, and the two padding helpers. Each
// returns 0, -11 when generation or filling failed, or -13 when an internal
// stop was caught; nothing unwinds into the caller.
#pragma once

#include <cstdint>

#include "jit_records.h"

namespace kxrt4_jit {

int32_t kxrt4_jit_roi_resize(JitVector* inst_vec, const JitImage* image, const JitRoi* roi, const JitOutput* output,
                             uint32_t mode, uint32_t interp_mode, uint32_t pad_mode, PadValue pad_value);
int32_t kxrt4_jit_batch_roi_resize(JitVector* inst_vec, const JitImage* images, const JitRoi* rois,
                                   const JitOutput* output, uint32_t mode, uint32_t interp_mode, uint32_t pad_mode,
                                   PadValue pad_value, uint64_t batch);
// One filler word when the size is odd.
int32_t kxrt4_jit_pad_even(JitVector* inst_vec);
// Two filler words.
int32_t kxrt4_jit_pad_two(JitVector* inst_vec);

}  // namespace kxrt4_jit
