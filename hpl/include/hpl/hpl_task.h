// The signal task: the DSP op framework's relay task, with every rebuilt op
// in a segment of its own. Its relay response is the base task's: no op
// takes part in it.
#pragma once

#include "dspop/dsp_relay_task.h"
#include "kx_hpl.h"
#include "qvx/utils/msg_pool.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace hpl {

inline constexpr int kHPLTaskTypeId = 35;

class KX_HPL_API HPLTask : public DspRelayTask {
public:
    HPLTask();
};

// The pool of the FFT functions and the one the relay service rebuilds
// relayed tasks from.
using HPLTaskPool = MsgPoolSingle<HPLTask, 0>;
using HPLServiceTaskPool = MsgPoolSingle<HPLTask, 4096>;

}  // namespace hpl
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
