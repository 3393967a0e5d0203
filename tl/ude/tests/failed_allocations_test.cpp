// A function that writes a destination the caller gave leaves it as given
// when it fails for want of memory: each allocation it makes fails in turn,
// and where the call then fails (or throws AllocationError, as the copying
// functions beneath the kernels do), no byte of the destination's buffer
// has changed. The destinations are rank-3 views, packed (written in place
// row by row or block by block) and with gaps (written through a copy and
// Tensor::fill).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "counted_allocations.h"
#include "kxtl/allocation_error.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/native/move.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/reduce.h"
#include "kxtl/native/unary.h"
#include "kxtl/qvx/binary.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/storage.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::test::allocationsOf;
using kxtl::test::withAllocationFailing;

// [2, 3, 4] f32 of the values 1, 2, ...: packed, or every other float of a
// buffer twice as long (the destinations).
Tensor values(bool gapped, float first) {
  Tensor buffer = kxtl::allocateContiguousTensor({2, 3, gapped ? 8 : 4}, ElementType::f32);
  auto *floats = static_cast<float *>(buffer.storage->data);
  for (long i = 0; i < (gapped ? 48 : 24); ++i)
    floats[i] = first + static_cast<float>(i);
  if (gapped) {
    buffer.shape[2] = 4;
    buffer.strides[2] = 8;
  }
  return buffer;
}

// A channel's statistics for the batch norm: [4] f32 of 0.5, made once
// before any allocation is counted.
const Tensor &channelValues() {
  static const Tensor values = [] {
    Tensor channels = kxtl::allocateContiguousTensor({4}, ElementType::f32);
    for (long i = 0; i < 4; ++i)
      static_cast<float *>(channels.storage->data)[i] = 0.5f;
    return channels;
  }();
  return values;
}

struct Writer {
  const char *name;
  // The destination, then the sources.
  std::function<LogicalResult(Tensor &out, const Tensor &a, const Tensor &b)> call;
};

const Writer kWriters[] = {
    {"Tensor::fill",
     [](Tensor &out, const Tensor &a, const Tensor &) {
       out.fill(a, {}, {});
       return LogicalResult::success();
     }},
    {"fillIfNotSameView",
     [](Tensor &out, const Tensor &a, const Tensor &) {
       kxtl::fillIfNotSameView(out, a);
       return LogicalResult::success();
     }},
    {"qvx::Add", [](Tensor &out, const Tensor &a, const Tensor &b) { return kxtl::qvx::Add(out, a, b); }},
    {"qvx::Mul", [](Tensor &out, const Tensor &a, const Tensor &b) { return kxtl::qvx::Mul(out, a, b); }},
    {"qvx::Abs", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::qvx::Abs(out, a); }},
    {"qvx::ReLU", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::qvx::ReLU(out, a); }},
    {"qvx::Softmax", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::qvx::Softmax(out, a, -1); }},
    {"native::Add", [](Tensor &out, const Tensor &a, const Tensor &b) { return kxtl::native::Add(out, a, b); }},
    {"native::ReLU", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::ReLU(out, a); }},
    {"native::Sigmoid", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::Sigmoid(out, a); }},
    {"native::Softmax", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::Softmax(out, a, -1); }},
    {"native::PRelu", [](Tensor &out, const Tensor &a, const Tensor &b) { return kxtl::native::PRelu(out, a, b); }},
    {"native::LayerNormNoAffine",
     [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::LayerNormNoAffine(out, a, {2}, 1e-5f); }},
    {"native::RmsNormNoAffine",
     [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::RmsNormNoAffine(out, a, {2}, 1e-5f); }},
    {"native::LpNormalize",
     [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::LpNormalize(out, a, 2.0f, -1, 1e-12f); }},
    {"native::LRN",
     [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::LRN(out, a, 3, 1e-4f, 0.75f, 1.0f); }},
    {"native::BatchNormChannelLastNoAffine",
     [](Tensor &out, const Tensor &a, const Tensor &) {
       return kxtl::native::BatchNormChannelLastNoAffine(out, a, channelValues(), channelValues(), 1e-5f);
     }},
    {"native::CumSum",
     [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::CumSum(out, a, 2, false, false); }},
    {"native::Transpose",
     [](Tensor &out, const Tensor &a, const Tensor &) {
       return kxtl::native::Transpose(out, a, {0, 1, 2});
     }},
    {"native::Concat", [](Tensor &out, const Tensor &a, const Tensor &) { return kxtl::native::Concat(out, {a}, 0); }},
};

std::string bufferOf(const Tensor &tensor) {
  return std::string(static_cast<const char *>(tensor.storage->data), tensor.storage->size);
}

TEST(FailedAllocations, AFailingWriterLeavesItsDestinationAsGiven) {
  channelValues();
  for (const Writer &writer : kWriters)
    for (const bool gapped : {true, false}) {
      SCOPED_TRACE(std::string(writer.name) + (gapped ? " into gaps" : " into a packed destination"));
      // The allocations of a call that succeeds.
      long made = 0;
      {
        Tensor out = values(gapped, 100);
        const Tensor a = values(false, 1), b = values(false, 50);
        made = allocationsOf([&] { EXPECT_TRUE(writer.call(out, a, b).succeeded); });
      }
      for (long failing = 1; failing <= made; ++failing) {
        Tensor out = values(gapped, 100);
        const Tensor a = values(false, 1), b = values(false, 50);
        const std::string given = bufferOf(out);
        bool failed = false;
        try {
          failed = withAllocationFailing(failing, [&] { return writer.call(out, a, b); }).failed();
        } catch (const std::bad_alloc &) {
          failed = true;
        }
        if (failed) {
          EXPECT_EQ(bufferOf(out), given) << "allocation " << failing << " of " << made << " failed";
        }
      }
    }
}

} // namespace
