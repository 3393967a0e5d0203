// The bodies of the eight JIT resize kernels: each checks its tensors and
// lists, derives the generator's geometry records from them, writes an NMU
// resize program into its first output and reports the program's length in
// 64-bit words through its second output.
#pragma once

#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxrt4_jit::kernels {

using kxtl::LogicalResult;
using kxtl::Tensor;
using Longs = std::vector<long>;
using Tensors = std::vector<Tensor>;

LogicalResult M30ResizeInputY(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& roi,
                              const Longs& pad_values, const std::string& interpolation, const std::string& pad_mode,
                              const Longs& output_geometry, const Longs& output_strides);
LogicalResult M30ResizeInputNV12(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& uv,
                                 const Tensor& roi, const Longs& pad_values, const std::string& interpolation,
                                 const std::string& pad_mode, const Longs& output_geometry,
                                 const Longs& output_strides);
LogicalResult M30ResizeInputY_V2(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& roi,
                                 const Longs& pad_values, const std::string& interpolation,
                                 const std::string& pad_mode, const Longs& unused, const Longs& output_geometry,
                                 const Longs& output_strides);
LogicalResult M30ResizeInputNV12_V2(Tensor& program, Tensor& size, Tensor& third, const Tensor& y, const Tensor& uv,
                                    const Tensor& roi, const Longs& pad_values, const std::string& interpolation,
                                    const std::string& pad_mode, const Longs& unused, const Longs& output_geometry,
                                    const Longs& output_strides);
LogicalResult M30BatchResizerNV12(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys, const Tensors& uvs,
                                  const Tensors& rois, const Longs& pad_values, const std::string& interpolation,
                                  const std::string& pad_mode, const Longs& output_size, const Longs& unused0,
                                  const Longs& unused1);
LogicalResult M30BatchResizerGray(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys, const Tensors& rois,
                                  const Longs& pad_values, const std::string& interpolation,
                                  const std::string& pad_mode, const Longs& output_size, const Longs& unused0,
                                  const Longs& unused1);
LogicalResult M30RoiResizeMixedPrecision(Tensor& program, Tensor& size, Tensor& third, const Tensor& y,
                                         const Tensor& uv, const Tensor& roi, long mixed_precision_mode,
                                         const Longs& pad_values, const std::string& interpolation,
                                         const std::string& pad_mode, const Longs& output_size);
LogicalResult M30BatchMixedPrecision(Tensor& program, Tensor& size, Tensor& third, const Tensors& ys,
                                     const Tensors& uvs, const Tensors& rois, long mixed_precision_mode,
                                     const Longs& pad_values, const std::string& interpolation,
                                     const std::string& pad_mode, const Longs& output_size);

}  // namespace kxrt4_jit::kernels
