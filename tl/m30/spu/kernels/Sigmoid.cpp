
#include "spu/ErrorHandle.h"
#include "spu/Tensor.h"
#include "spu/Visitor.h"
#include "spu/Std.h"
#include <array>

#ifdef NEED_META_MACRO
#define OUT_NUM 1
#define IMPL_NAME Sigmoid
#define CONFIG_NAME SigmoidConfig
#endif

namespace spu {
SPU_INLINE_NAMESPACE_BEGIN

#ifdef EMIT_STATIC_SPU_KERNEL
template <typename OT, typename OShape, typename OStride, typename T, typename Shape, typename Stride>
int32_t Sigmoid(Tensor<OT, OShape, OStride> &out, Tensor<T, Shape, Stride> &in)
#else
int32_t Sigmoid(DynamicTensor &out, const DynamicTensor &in)
#endif
{
  int32_t status = notDispatched;
  auto compute = [&](auto tag) -> int32_t {
    using T = typename decltype(tag)::type;
    // The input is read at the output's indices: it must have them.
    SPU_CHECK(out.getRank() >= 1, "sigmoid output should have a last dim.");
    SPU_CHECK(in.getRank() == out.getRank(), "input and output should have same rank.");
    SPU_CHECK(in.getType() == out.getType(), "input and output should have same elemType.");
    SPU_CHECK(in.getShapeRef().equals(out.getShapeRef()), "input and output should have same shape.");
    const int64_t n = out.getShapeRef().back();
    const int64_t os = out.getStrideRef().back();
    const int64_t is = in.getStrideRef().back();
    runWithBatch(-1, TensorIterator(out), [&](Batch batch) {
      char *o = out.getOffsetPtr(batch);
      const char *i = in.getOffsetPtr(batch);
      for (int64_t j = 0; j < n; ++j) {
        const T x = load<T>(i + j * is);
        store<T>(o + j * os, T(1.0f) / (T(1.0f) + exp(-x)));
      }
    });
    return 0;
  };
#ifdef EMIT_STATIC_SPU_KERNEL
  status = compute(TypeTag<OT>{});
#else
  runByElemType<float>(out.getType(), [&](auto tag) { status = compute(tag); });
#endif
  SPU_CHECK(status != notDispatched, "sigmoid element type is not supported.");
  return status;
}

// The kernel's checks that need no data, on out as its config sizes it
// (in's rank, extents and type).
static int32_t sigmoidShapeChecks(const DynamicTensor &in) {
  SPU_CHECK(in.getRank() >= 1, "sigmoid output should have a last dim.");
  SPU_CHECK(in.getType() == ElemType::f32, "sigmoid element type is not supported.");
  return 0;
}

bool SigmoidConfig(DynamicTensor &out, const DynamicTensor &in) {
  if (in.getRank() > 0 && out.dims == nullptr)
    return false;
  if (sigmoidShapeChecks(in) != 0)
    return false;
  out.rank = in.getRank();
  out.dtype = in.getType();
  for (uint64_t i = 0; i < in.getRank(); ++i)
    out.dims[i] = in.dims[i];
  return true;
}

SPU_INLINE_NAMESPACE_END
} // namespace spu
