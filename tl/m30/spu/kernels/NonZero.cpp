
#include "spu/ErrorHandle.h"
#include "spu/Std.h"
#include "spu/Tensor.h"
#include "spu/TensorIterator.h"
#include "spu/Visitor.h"

#ifdef NEED_META_MACRO
#define OUT_NUM 1
#define IMPL_NAME NonZero
#define CONFIG_NAME NonZeroConfig
#endif

namespace spu {
SPU_INLINE_NAMESPACE_BEGIN

#ifdef EMIT_STATIC_SPU_KERNEL
template <typename OT, typename OShape, typename OStride, typename T, typename Shape, typename Stride>
int32_t NonZero(Tensor<OT, OShape, OStride> &out, Tensor<T, Shape, Stride> &in)
#else
int32_t NonZero(DynamicTensor &out, const DynamicTensor &in)
#endif
{
  SPU_CHECK(out.getRank()==2, "non-zero output's rank should be equal to 2");
  SPU_CHECK(out.getType()==ElemType::si32, "non-zero output's type is si32");
  SPU_CHECK(out.dims[1] == static_cast<int64_t>(in.getRank()), "non-zero output's dim1 should be equal to rank of input");
  SPU_CHECK(in.getRank() >= 1, "non-zero input should have a last dim.");
  // The host's first extent is the room it gave, a dynamic (negative) one's
  // magnitude: no row is written past it. INT64_MIN's does not fit in 64
  // bits, and no buffer holds it.
  const int64_t capacity = out.dims[0] >= 0 ? out.dims[0] : out.dims[0] == INT64_MIN ? 0 : -out.dims[0];
  int64_t count = 0;
  bool scanned = false;
  auto scan = [&](auto tag) {
    using T = typename decltype(tag)::type;
    char *const outputBase = static_cast<char *>(out.getData());
    const int64_t outputStride0 = out.strides[0];
    const int64_t outputStride1 = out.strides[1];
    const int64_t inputLastDim = in.getShapeRef().back();
    const int64_t inputLastStride = in.getStrideRef().back();
    auto counts = [](const char *element) {
      const double x = static_cast<double>(load<T>(element));
      return (x < 0 ? -x : x) > 1e-6;
    };
    // Counted first, written after: a scan that finds more than the room
    // is refused with the output as the host gave it.
    auto walk = [&](bool write) {
      count = 0;
      runWithBatch(-1, TensorIterator(in), [&](Batch batch) {
        const char *row = in.getOffsetPtr(batch);
        // A row of stride 0 repeats one element: if it does not count, none
        // does, however many the row addresses.
        if (count > capacity || (inputLastStride == 0 && inputLastDim > 0 && !counts(row)))
          return;
        for (int64_t i = 0; i < inputLastDim; ++i) {
          if (!counts(row + i * inputLastStride))
            continue;
          if (write && count < capacity) {
            // Only a row that exists is addressed: stepping past the last
            // one would form a pointer outside the output (an axis of
            // extent 1 may have any stride).
            char *outputRow = outputBase + count * outputStride0;
            for (size_t j = 0; j < batch.size(); ++j)
              store<int32_t>(outputRow + static_cast<int64_t>(j) * outputStride1, static_cast<int32_t>(batch[j]));
            store<int32_t>(outputRow + static_cast<int64_t>(batch.size()) * outputStride1, static_cast<int32_t>(i));
          }
          // One hit past the room decides the refusal: the rest is not scanned.
          if (++count > capacity)
            return;
        }
      });
    };
    walk(false);
    if (count <= capacity)
      walk(true);
    scanned = true;
  };
#ifdef EMIT_STATIC_SPU_KERNEL
  scan(TypeTag<T>{});
#else
  runByElemType<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, float>(in.getType(), scan);
#endif
  SPU_CHECK(scanned, "non-zero input element type is not supported.");
  SPU_CHECK(count <= capacity, "non-zero output has no room for every non-zero element");
  out.dims[0] = count;
  return 0;
}

int32_t NonZeroConfig(DynamicTensor &out, const DynamicTensor &in) {
  // The kernel's checks of the input that need no data.
  SPU_CHECK(in.getRank() >= 1, "non-zero input should have a last dim.");
  const ElemType type = in.getType();
  SPU_CHECK(type == ElemType::si8 || type == ElemType::si16 || type == ElemType::si32 || type == ElemType::si64 ||
                type == ElemType::ui8 || type == ElemType::ui16 || type == ElemType::ui32 ||
                type == ElemType::ui64 || type == ElemType::f32,
            "non-zero input element type is not supported.");
  // Only the rank and the element type: the host gives the extents.
  out.rank = 2;
  out.dtype = ElemType::si32;
  return 0;
}

SPU_INLINE_NAMESPACE_END
} // namespace spu
