// The CPU build of my_add: the device text runs as a member of its thread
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

struct MyAddThread : _Impl {
#include "my_add.vpu"
};

// The block-shared array of my_add holds this many binary32 values.
constexpr std::int64_t sharedCapacity = 4096;

// The input is staged whole in the shared array, as many elements as the
// output has: they must fit, and the input must have them.
bool stagesInShared(const spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  const std::optional<std::int64_t> count = out.getRank() == 0 ? 0 : elementCount(out);
  const std::optional<std::int64_t> available = elementCount(in);
  if (!count || *count > sharedCapacity)
    return refuse(fmt::format("the output has more than the {} elements the shared array holds", sharedCapacity));
  if (!available || *available < *count)
    return refuse(fmt::format("the input has fewer elements than the output's {}", *count));
  return true;
}

} // namespace

bool MyAdd(spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  // The device text reads and writes binary32 values whatever the views
  // say.
  if (!holdsElementsOf(out, in, spu::ElemType::f32))
    return false;
  DeviceTensor<float> output;
  DeviceTensor<float> input;
  if (!bindDeviceTensor(out, output) || !bindDeviceTensor(in, input))
    return false;
  // The device text reads and writes both as packed arrays of the count its
  // extents give (none negative once bound): an empty out has nothing to do.
  if (out.getRank() > 0 && elementCount(out) == 0)
    return true;
  for (const auto &[role, view] : {std::pair<const char *, const spu::DynamicTensor *>{"output", &out}, {"input", &in}})
    if (out.getRank() > 0 && !isPackedView(*view, sizeof(float)))
      return refuse(fmt::format("the {} is not packed: the kernel reads and writes it as one array", role));
  if (!stagesInShared(out, in))
    return false;
  const std::optional<std::int64_t> count = out.getRank() == 0 ? 0 : elementCount(out);
  // Each of the 64 threads adds to count / 64 elements; below 64 none does,
  // and only thread 0, which queues the copies, is started.
  std::vector<std::uint32_t> lanes;
  for (std::uint32_t thread = 0; thread < (*count >= 64 ? 64u : 1u); ++thread)
    lanes.push_back(thread);
  return launchKernel<MyAddThread>(64, lanes, [&output, &input](MyAddThread &thread) {
    thread.my_add(output.data, output.dims, output.strides, output.rank, input.data, input.dims, input.strides,
                  input.rank);
  });
}

bool MyAddConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  return copyShapeConfig(out, in, [](const spu::DynamicTensor &sized, const spu::DynamicTensor &input) {
    if (!holdsElementsOf(sized, input, spu::ElemType::f32) || !fitsDevice(sized) || !fitsDevice(input))
      return false;
    return (sized.getRank() > 0 && elementCount(sized) == 0) || stagesInShared(sized, input);
  });
}

} // namespace vpu
