#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Matrix products, Einstein summation, rotary embedding and the kernels that
// only view or shuffle their operands. Outputs come first, then the inputs
// and attributes; refusals are failed results and leave fout untouched.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// fout = lhs x rhs over the last two axes, batch axes broadcast; a 1-D
// operand is a row (lhs) or a column (rhs). Operands and fout each si8,
// si16, si32, f16 or f32; the sum accumulates in fout's type.
KXTL_EXPORT LogicalResult MatMul(Tensor &fout, const Tensor &lhs, const Tensor &rhs);

// fout[i][j] = (rscales[j] * lscales[i]) * sum_k lhs[i][k] * rhs[j][k] for
// si8 lhs [..., M, K] and rhs [..., N, K], f16 or f32 scales [..., M|N, 1].
KXTL_EXPORT LogicalResult BlockQuantizedTransRhsMatmulConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                             const Tensor &lscales, const Tensor &rscales);
KXTL_EXPORT LogicalResult BlockQuantizedTransRhsMatmul(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                       const Tensor &lscales, const Tensor &rscales);
// Replaces the tensor by its view with the last two axes exchanged, made
// contiguous when it has data. A rank outside 2..11, or data outside its
// storage, leaves the tensor unchanged.
KXTL_EXPORT void swapLastTwoAxes(Tensor &tensor);

// Checks the equation's grammar and each input's rank against its labels,
// the operands as the kernel does, and the fout the host made once its
// type is set (the contraction of its type, its element count); fout is
// not touched.
KXTL_EXPORT LogicalResult EinsumConfig(Tensor &fout, const std::vector<Tensor> &fins, const std::string &equation);
// Einstein summation into the contiguous fout, which must hold exactly the
// output's element count (one element without output labels).
KXTL_EXPORT LogicalResult Einsum(Tensor &fout, const std::vector<Tensor> &fins, const std::string &equation);

// Rotary position embedding of f32 fin [heads, tokens, dim] by the si64
// position ids [tokens]; fout may share fin's storage.
KXTL_EXPORT LogicalResult Rope(Tensor &fout, const Tensor &fin, const Tensor &position_id);

// fin's elements viewed as factorShape, permuted by perm, written in
// row-major order into fout.
KXTL_EXPORT LogicalResult ShuffleFactor(Tensor &fout, const Tensor &fin, const std::vector<long> &perm,
                                        const std::vector<long> &factorShape);

// Success; no tensor is read or written.
KXTL_EXPORT LogicalResult View(Tensor &fout, const Tensor &first);
KXTL_EXPORT LogicalResult View(Tensor &fout, const Tensor &first, const Tensor &second);
KXTL_EXPORT LogicalResult View(Tensor &fout, const Tensor &first, const Tensor &second, const Tensor &third);
KXTL_EXPORT LogicalResult View(Tensor &fout, const Tensor &first, const Tensor &second, const Tensor &third,
                               const Tensor &fourth);

// Sets every viewed element of fout to zero (float, integer and bool8 types).
KXTL_EXPORT LogicalResult DummyOutput(Tensor &fout);

// Prints the architecture the library was built for, one line.
KXTL_EXPORT LogicalResult PrintCompileInfo(Tensor &fout);

} // namespace kxtl::native
