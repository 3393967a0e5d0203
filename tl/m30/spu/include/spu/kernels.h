#pragma once

// The SPU kernels as the library registers them: the CPU builds of their
// entries and config functions, and the device source texts they are built
// from.

#include <cstdint>

#include "spu/Tensor.h"

namespace spu {

std::int32_t NonZero(DynamicTensor &out, const DynamicTensor &in);
std::int32_t NonZeroConfig(DynamicTensor &out, const DynamicTensor &in);

std::int32_t STopK(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input,
                   const DynamicTensor &inputIndex, std::int64_t k, std::int64_t dim, bool largest, bool sorted);
std::int32_t STopKConfig(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input,
                         const DynamicTensor &inputIndex, std::int64_t k, std::int64_t dim, bool largest, bool sorted);

std::int32_t Sigmoid(DynamicTensor &out, const DynamicTensor &in);
bool SigmoidConfig(DynamicTensor &out, const DynamicTensor &in);

std::int32_t Sort(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, std::int64_t dim,
                  bool descending, bool stable);
std::int32_t SortConfig(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, std::int64_t dim,
                        bool largest, bool sorted);

std::int32_t TopK(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, std::int64_t k,
                  std::int64_t dim, bool largest, bool sorted);
std::int32_t TopKConfig(DynamicTensor &value, DynamicTensor &index, const DynamicTensor &input, std::int64_t k,
                        std::int64_t dim, bool largest, bool sorted);

std::int32_t ScatterND(DynamicTensor &fout, const DynamicTensor &fin, const DynamicTensor &indices,
                       const DynamicTensor &update);
std::int32_t ScatterNDConfig(DynamicTensor &fout, const DynamicTensor &fin, const DynamicTensor &indices,
                             const DynamicTensor &update);
std::int32_t InplaceScatterND(DynamicTensor &fout, const DynamicTensor &fin, const DynamicTensor &indices,
                              const DynamicTensor &update);
std::int32_t InplaceScatterNDConfig(DynamicTensor &fout, const DynamicTensor &fin, const DynamicTensor &indices,
                                    const DynamicTensor &update);

// The device source texts, generated from the kernel sources above.
extern const char nonZeroSource[];
extern const char sTopKSource[];
extern const char sigmoidSource[];
extern const char sortSource[];
extern const char topKSource[];
extern const char scatterNDSource[];
extern const char inplaceScatterNDSource[];

} // namespace spu
