// A dynamic output (an extent below 0, whose magnitude is the room the
// kernel may write within) that has no bytes to write: each kernel that
// takes one refuses it naming the dynamic extent, directly and through its
// record, and writes nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host_values.h"
#include "kxtl/contiguous.h"
#include "kxtl/library_manager.h"
#include "kxtl/native/move.h"
#include "kxtl/native/unary.h"
#include "kxtl/storage.h"
#include "ude/kernel.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;

// fin [2, 3] f32 with three non-zero elements.
Tensor input() {
  Tensor fin = kxtl::allocateContiguousTensor({2, 3}, ElementType::f32);
  const float values[] = {1, 0, 2, 0, 3, 0};
  std::memcpy(fin.storage->data, values, sizeof values);
  return fin;
}

// Copies by the count of entries, so entries must hold no more bytes than the product of shape; a
// longer list would write past the tensor.
Tensor boolMask(std::vector<long> shape, std::vector<unsigned char> entries) {
  Tensor mask = kxtl::allocateContiguousTensor(shape, ElementType::bool8);
  std::memcpy(mask.storage->data, entries.data(), entries.size());
  return mask;
}

struct DynamicKernel {
  const char *name;
  ElementType type;
  // fout's extents after the dynamic first one.
  std::vector<long> row;
  // Takes only fout; each call builds its own inputs, so no state passes from one extent to the
  // next.
  std::function<LogicalResult(Tensor &fout)> call;
};

// Every row has something to write, so an empty result can't explain a refusal: three non-zero
// elements, three selected by the mask, and row 1 picked by {0, 1}. The name is also the key that
// finds the record and chooses its inputs below, so it must match the registered one.
const DynamicKernel kKernels[] = {
    {"native::NonZero", ElementType::si64, {2}, [](Tensor &fout) { return kxtl::native::NonZero(fout, input()); }},
    {"native::MaskedSelect", ElementType::f32, {},
     [](Tensor &fout) { return kxtl::native::MaskedSelect(fout, input(), boolMask({2, 3}, {1, 0, 1, 0, 1, 0})); }},
    {"native::BoolIndex", ElementType::f32, {3},
     [](Tensor &fout) { return kxtl::native::BoolIndex(fout, input(), boolMask({2}, {0, 1})); }},
};

TEST(DynamicRoomRefusals, AnOutputWithoutBytesIsRefusedNamingItsDynamicExtent) {
  const ude::Library &library = *kxtl::getSliverCHandle();
  for (const DynamicKernel &kernel : kKernels)
    for (const long extent : {-1L, -2L, -6L, -(long{1} << 31), LONG_MIN}) {
      // -1 and -2 give less room than three elements need and -6 gives enough, so the refusal must
      // not hinge on the room. LONG_MIN is the edge case: its magnitude does not fit in a long.
      SCOPED_TRACE(fmt::format("{} extent {}", kernel.name, extent));
      const long width = kxtl::getElementByteWidth(kernel.type);
      std::vector<long> shape{extent}, strides{width};
      for (const long e : kernel.row) {
        shape.push_back(e);
        strides.push_back(width);
      }
      // Runs back to front because each stride needs the one after it; the last stays at width.
      // Only shape[i + 1] is read, so the negative first extent never enters a product. For
      // NonZero, width 8 and row {2} give strides {16, 8}; an empty row skips the loop.
      for (std::size_t i = kernel.row.size(); i-- > 0;)
        strides[i] = strides[i + 1] * shape[i + 1];
      Tensor fout(shape, strides, kernel.type, 0, nullptr);
      const LogicalResult direct = kernel.call(fout);
      EXPECT_FALSE(direct.succeeded);
      EXPECT_NE(direct.message.find(std::to_string(extent)), std::string::npos) << direct.message;
      // The record, fout a descriptor without bytes.
      const ude::Kernel *record = host::findKernel(library, kernel.name);
      // Fatal, unlike the other checks, because record is dereferenced below.
      ASSERT_NE(record, nullptr);
      float finValues[] = {1, 0, 2, 0, 3, 0};
      long finShape[] = {2, 3}, finStrides[] = {12, 4};
      unsigned char maskValues[] = {1, 0, 1, 0, 1, 0};
      long maskShape[] = {2, 3}, maskStrides[] = {3, 1};
      unsigned char rowMarks[] = {0, 1};
      long rowShape[] = {2}, rowStrides[] = {1};
      // BoolIndex takes one mark per row of fin, the others one per element, as in the direct
      // calls.
      const bool rows = std::string(kernel.name) == "native::BoolIndex";
      ude::Value finValue = host::descriptor(ElementType::f32, 2, finShape, finStrides, finValues, sizeof finValues);
      ude::Value maskValue = rows ? host::descriptor(ElementType::bool8, 1, rowShape, rowStrides, rowMarks, 2)
                                  : host::descriptor(ElementType::bool8, 2, maskShape, maskStrides, maskValues, 6);
      ude::Value outValue = host::descriptor(kernel.type, static_cast<std::int64_t>(shape.size()), shape.data(),
                                             strides.data(), nullptr, 0);
      std::vector<ude::Value *> inputs{&finValue};
      // NonZero takes fin alone, so its mask is built but not passed.
      if (std::string(kernel.name) != "native::NonZero")
        inputs.push_back(&maskValue);
      const host::Result invoked = host::invokeImpl(*record, {&outValue}, inputs);
      EXPECT_FALSE(invoked.success);
      EXPECT_NE(invoked.message.find(std::to_string(extent)), std::string::npos) << invoked.message;
    }
}

} // namespace
