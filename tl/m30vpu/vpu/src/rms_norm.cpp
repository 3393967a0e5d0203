// The CPU build of rms_norm: the device text runs as a member of its thread
// context.
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "device_tensor.h"
#include "kernel_launch.h"
#include "vpu/kernels.h"
#include "vpu/runtime.h"

namespace vpu {

namespace {

struct RMSNormThread : _Impl {
#include "rms_norm.vpu"
};

// No rows or an empty last extent: nothing to compute (the caller returns
// first). An odd one leaves the row's last element out of every pair, and
// the pairs of the next row would be read as its own. The input is read as
// the output's rows: it must have them.
bool holdsRows(const spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  const std::optional<std::int64_t> count = elementCount(out);
  const std::optional<std::int64_t> available = elementCount(in);
  const long last = out.dims[out.getRank() - 1];
  if (last % 2 != 0)
    return refuse(fmt::format("the last extent {} is odd: the kernel works on pairs of elements", last));
  if (!count)
    return refuse("the output's element count does not fit in 64 bits");
  if (!available || *available < *count)
    return refuse(fmt::format("the input has fewer elements than the output's {}", *count));
  return true;
}

// The rows' pairs split over the 1024 threads, or a refusal.
bool splitsRows(const std::int32_t *dims, std::uint64_t rank, RMSNormThread::RmsNormSplit &split) {
  if (!RMSNormThread::rms_norm_split(dims, rank, split))
    return refuse(fmt::format("no thread count divides the {} pairs of a row over the 1024 threads",
                              dims[rank - 1] / 2));
  return true;
}

} // namespace

bool RMSNorm(spu::DynamicTensor &out, const spu::DynamicTensor &in, float eps) {
  // The device text reads and writes pairs of binary16 values whatever the
  // views say.
  if (!holdsElementsOf(out, in, spu::ElemType::f16))
    return false;
  if (out.getRank() == 0)
    return refuse("the output has rank 0: the kernel normalises rows");
  DeviceTensor<half2> output;
  DeviceTensor<half2> input;
  if (!bindDeviceTensor(out, output) || !bindDeviceTensor(in, input))
    return false;
  const std::optional<std::int64_t> count = elementCount(out);
  if (count == 0)
    return true;
  if (!holdsRows(out, in))
    return false;
  // The device text reads and writes both as packed rows of half pairs.
  for (const auto &[role, view] : {std::pair<const char *, const spu::DynamicTensor *>{"output", &out}, {"input", &in}})
    if (!isPackedView(*view, 2))
      return refuse(fmt::format("the {} is not packed: the kernel reads and writes it as one array", role));
  RMSNormThread::RmsNormSplit split;
  if (!splitsRows(output.dims, output.rank, split))
    return false;
  // Only the threads that compute are started: for a small tensor most of
  // the 1024 would only meet the barriers, and starting them all made a
  // call's cost follow the machine's load.
  std::vector<std::uint32_t> lanes;
  for (std::uint32_t thread = 0; thread < 1024; ++thread)
    if (RMSNormThread::rms_norm_computes(split, thread))
      lanes.push_back(thread);
  return launchKernel<RMSNormThread>(1024, lanes, [&output, &input, eps](RMSNormThread &thread) {
    thread.rms_norm(output.data, output.dims, output.strides, output.rank, input.data, input.dims, input.strides,
                    input.rank, eps);
  });
}

bool RMSNormConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in, float eps) {
  (void)eps;
  return copyShapeConfig(out, in, [](const spu::DynamicTensor &sized, const spu::DynamicTensor &input) {
    if (!holdsElementsOf(sized, input, spu::ElemType::f16))
      return false;
    if (sized.getRank() == 0)
      return refuse("the output has rank 0: the kernel normalises rows");
    DeviceTensor<half2> rows;
    if (!bindDeviceTensor(sized, rows) || !fitsDevice(input))
      return false;
    if (elementCount(sized) == 0)
      return true;
    RMSNormThread::RmsNormSplit split;
    return holdsRows(sized, input) && splitsRows(rows.dims, rows.rank, split);
  });
}

} // namespace vpu
