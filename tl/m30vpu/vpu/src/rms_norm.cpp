// The CPU build of rms_norm: the device text runs as a member of its thread
// context.
#include <cstdint>
#include <vector>

#include "device_tensor.h"
#include "vpu/kernels.h"
#include "vpu/runtime.h"

namespace vpu {

namespace {

struct RMSNormThread : _Impl {
#include "rms_norm.vpu"
};

} // namespace

bool RMSNorm(spu::DynamicTensor &out, const spu::DynamicTensor &in, float eps) {
  DeviceTensor<half2> output;
  DeviceTensor<half2> input;
  if (out.getRank() == 0 || !bindDeviceTensor(out, output) || !bindDeviceTensor(in, input))
    return false;
  // No rows or no pairs: nothing to compute. The input is read as the
  // output's rows: it must have them.
  const std::optional<std::int64_t> count = elementCount(out);
  const std::optional<std::int64_t> available = elementCount(in);
  if (count == 0 || out.dims[out.getRank() - 1] / 2 == 0)
    return true;
  if (!count || !available || *available < *count)
    return false;
  // The device text reads and writes both as packed rows of half pairs.
  if (!isPackedView(out, 2) || !isPackedView(in, 2))
    return false;
  RMSNormThread::RmsNormSplit split;
  if (!RMSNormThread::rms_norm_split(output.dims, output.rank, split))
    return false;
  // Only the threads that compute are started: for a small tensor most of
  // the 1024 would only meet the barriers, and starting them all made a
  // call's cost follow the machine's load.
  std::vector<std::uint32_t> lanes;
  for (std::uint32_t thread = 0; thread < 1024; ++thread)
    if (RMSNormThread::rms_norm_computes(split, thread))
      lanes.push_back(thread);
  return launchLanes<RMSNormThread>(1024, lanes, [&output, &input, eps](RMSNormThread &thread) {
    thread.rms_norm(output.data, output.dims, output.strides, output.rank, input.data, input.dims, input.strides,
                    input.rank, eps);
  });
}

bool RMSNormConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in, float eps) {
  (void)eps;
  return copyShapeConfig(out, in);
}

} // namespace vpu
