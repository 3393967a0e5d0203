
#include "spu/ErrorHandle.h"
#include "spu/Std.h"
#include "spu/Tensor.h"
#include "spu/TensorIterator.h"
#include "spu/Visitor.h"
#include <cstring>

#ifdef NEED_META_MACRO
#define OUT_NUM 1
#define IMPL_NAME ScatterND
#define CONFIG_NAME ScatterNDConfig
#endif

#ifdef EMIT_STATIC_SPU_KERNEL
#define CONSTEXPR constexpr
#else
#define CONTEXPR
#endif

namespace spu {

#include "view_layout.inc"
#include "scatter_nd.inc"

#ifdef EMIT_STATIC_SPU_KERNEL
template <typename OT, typename OShape, typename OStride, typename T, typename Shape, typename Stride,
          typename IT, typename IShape, typename IStride, typename UT, typename UShape, typename UStride>
int32_t ScatterND(Tensor<OT, OShape, OStride> &fout, Tensor<T, Shape, Stride> &fin,
              Tensor<IT, IShape, IStride> &indices, Tensor<UT, UShape, UStride> &update)
#else
int32_t ScatterND(DynamicTensor &fout, const DynamicTensor &fin, const DynamicTensor &indices,
              const DynamicTensor &update)
#endif
{
  return scatterND(fout, fin, indices, update);
}

#ifndef EMIT_STATIC_SPU_KERNEL
int32_t ScatterNDConfig(DynamicTensor &fout, const DynamicTensor &fin, const DynamicTensor &indices,
                      const DynamicTensor &update) {
  return scatterNDConfig(fout, fin, indices, update);
}
#endif

} // namespace spu
