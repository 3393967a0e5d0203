// Rope: rotary position embedding of f32 [heads, tokens, dim] activations.
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/native/matmul.h"
#include "kxtl/operand_separation.h"
#include "matmul/rope_checks.h"

namespace kxtl::native {

namespace {

bool sameShape(const Tensor &a, const Tensor &b) {
  if (a.rank != b.rank)
    return false;
  for (long d = 0; d < a.rank; ++d)
    if (a.shape[d] != b.shape[d])
      return false;
  return true;
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult ropeApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Rope(Tensor &fout, const Tensor &fin, const Tensor &position_id) {
  return callBesideOutputs<InputReading::elements>(&ropeApart, fout, fin, position_id);
}

LogicalResult checkRopeOperands(const Tensor &fout, const Tensor &fin, const Tensor &position_id) {
  if (fin.rank != 3)
    return LogicalResult::failure("ERROR: support for batch Rope is not implemented for now");
  if (fin.type != ElementType::f32)
    return LogicalResult::failure("ERROR: Rope logit for float16 is not implemented for now");
  // Values pair up along the last axis, and each token needs its own id.
  if (fin.shape[2] % 2 != 0)
    return LogicalResult::failure(fmt::format("ERROR: Rope needs an even last dimension, got {}", fin.shape[2]));
  if (position_id.type != ElementType::si64 || position_id.rank != 1 || position_id.shape[0] != fin.shape[1])
    return LogicalResult::failure("ERROR: Rope position_id must be si64 of shape [seq_len]");
  if (fout.type != ElementType::f32 || !sameShape(fout, fin))
    return LogicalResult::failure("ERROR: Rope fout must be f32 of fin's shape");
  return LogicalResult::success();
}

static LogicalResult ropeApart(Tensor &fout, const Tensor &fin, const Tensor &position_id) {
  if (LogicalResult refused = checkRopeOperands(fout, fin, position_id); refused.failed())
    return refused;
  const long heads = fin.shape[0];
  const long tokens = fin.shape[1];
  const long dim = fin.shape[2];
  if (heads == 0 || tokens == 0 || dim == 0)
    return LogicalResult::success();
  if (!fin.hasData() || !position_id.hasData() || !fout.hasData())
    return LogicalResult::failure("ERROR: Rope tensors must hold data");

  const Tensor positions = toContiguous(position_id);
  const ude::ArrayRef<long> ids = positions.getData<long>();
  const long half = dim / 2;
  std::vector<float> invFreq;
  for (long i = 0; i < dim; i += 2)
    invFreq.push_back(1.0f / powf(10000.0f, static_cast<float>(i) / static_cast<float>(dim)));
  // Each token's row of cosines and sines, computed as the position table
  // computes its row p (one sincosf of (float) p * invFreq[k]): any id, a
  // negative or a huge one among them, has its angle, and no table of the
  // largest id's rows is held.
  std::vector<float> cosRows(static_cast<std::size_t>(tokens * half));
  std::vector<float> sinRows(static_cast<std::size_t>(tokens * half));
  for (long t = 0; t < tokens; ++t)
    for (long k = 0; k < half; ++k) {
      const float angle = static_cast<float>(ids[t]) * invFreq[static_cast<std::size_t>(k)];
      sincosf(angle, &sinRows[static_cast<std::size_t>(t * half + k)], &cosRows[static_cast<std::size_t>(t * half + k)]);
    }

  const Tensor x = toContiguous(fin);
  Tensor y = toContiguous(fout);
  const float *in = x.getData<float>().data();
  float *out = y.getMutableData<float>().data();
  const long block = tokens * dim;
  for (long h = 0; h < heads; ++h)
    for (long j = 0; j < block; j += 2) {
      // Both inputs of a pair are read before either result is written, so
      // fout may be fin's own view.
      const float a = in[h * block + j];
      const float b = in[h * block + j + 1];
      const float c = cosRows[static_cast<std::size_t>(j / 2)];
      const float s = sinRows[static_cast<std::size_t>(j / 2)];
      const float ac = a * c;
      const float bs = b * s;
      const float as = a * s;
      const float bc = b * c;
      out[h * block + j] = ac - bs;
      out[h * block + j + 1] = as + bc;
    }
  fillIfNotSameView(fout, y);
  return LogicalResult::success();
}

} // namespace kxtl::native
