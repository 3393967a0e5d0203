// The layouts the vision library's classes, and the DSP op framework's it
// carries, share with a host, and hosts of another layout of them, which
// the dynamic loader refuses (qvx/utils/host_layouts.def, its rows of kxvp).
#include <gtest/gtest.h>

#include "dspop/checked_size.h"
#include "dspop/dsp_op.h"
#include "dspop/dsp_op_table.h"
#include "dspop/dsp_relay_task.h"
#include "dspop/dsp_spec.h"
#include "dspop/image_check.h"
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_handle.h"
#include "vp/codec/codec_op.h"
#include "vp/codec/codec_util.h"
#include "vp/context_task.h"
#include "vp/isp_context.h"
#include "vp/isp_op.h"
#include "vp/kx_vp_task.h"
#include "vp/map_wrap.h"
#include "vp/matrix.h"
#include "vp/pyramid_op.h"
#include "vp/remap_op.h"
#include "vp/serialize_wrapper.h"
#include "vp/stitch_lut.h"
#include "vp/stitch_op.h"

using namespace vantor::qvx;

#define KX_LAYOUT_ROWS_kxvp(...) __VA_ARGS__
#define KX_LAYOUT_HEADER_ROOTS VP_INCLUDE_DIR, DSPOP_INCLUDE_DIR
#include "host_layout/rows_of_library.h"
