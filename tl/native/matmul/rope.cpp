// Rope: rotary position embedding of f32 [heads, tokens, dim] activations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/native/matmul.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

namespace {

// Rows of the position table below which no call goes.
constexpr long minimumTableRows = 2048;
// Values per table (cosines or sines) a call may allocate: 4 GiB each.
constexpr long maxTableValues = long{1} << 30;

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

static LogicalResult ropeApart(Tensor &fout, const Tensor &fin, const Tensor &position_id) {
  if (fin.rank != 3)
    return LogicalResult::failure("ERROR: support for batch Rope is not implemented for now");
  if (fin.type != ElementType::f32)
    return LogicalResult::failure("ERROR: Rope logit for float16 is not implemented for now");
  const long heads = fin.shape[0];
  const long tokens = fin.shape[1];
  const long dim = fin.shape[2];
  // Values pair up along the last axis, and each token needs its own id.
  if (dim % 2 != 0)
    return LogicalResult::failure("ERROR: Rope needs an even last dimension");
  if (position_id.type != ElementType::si64 || position_id.rank != 1 || position_id.shape[0] != tokens)
    return LogicalResult::failure("ERROR: Rope position_id must be si64 of shape [seq_len]");
  if (fout.type != ElementType::f32 || !sameShape(fout, fin))
    return LogicalResult::failure("ERROR: Rope fout must be f32 of fin's shape");
  if (heads == 0 || tokens == 0 || dim == 0)
    return LogicalResult::success();
  if (!fin.hasData() || !position_id.hasData() || !fout.hasData())
    return LogicalResult::failure("ERROR: Rope tensors must hold data");

  const Tensor positions = toContiguous(position_id);
  const ude::ArrayRef<long> ids = positions.getData<long>();
  long maxPos = ids[0];
  for (long id : ids) {
    // A negative id has no row in the table.
    if (id < 0)
      return LogicalResult::failure("ERROR: Rope position ids must not be negative");
    maxPos = std::max(maxPos, id);
  }
  const long half = dim / 2;
  std::vector<float> invFreq;
  for (long i = 0; i < dim; i += 2)
    invFreq.push_back(1.0f / powf(10000.0f, static_cast<float>(i) / static_cast<float>(dim)));
  // A position id too large for a table in memory is refused, not thrown.
  if (maxPos >= maxTableValues / std::max(half, 1L))
    return LogicalResult::failure("ERROR: Rope position ids are too large for the position table");
  const long rows = std::max(maxPos + 1, minimumTableRows);
  const long tableSize = rows * half;
  std::vector<float> cosTable(static_cast<std::size_t>(tableSize));
  std::vector<float> sinTable(static_cast<std::size_t>(tableSize));
  for (long p = 0; p < rows; ++p)
    for (long k = 0; k < half; ++k) {
      const float angle = static_cast<float>(p) * invFreq[static_cast<std::size_t>(k)];
      sincosf(angle, &sinTable[static_cast<std::size_t>(p * half + k)], &cosTable[static_cast<std::size_t>(p * half + k)]);
    }
  std::vector<float> cosRows(static_cast<std::size_t>(tokens * half));
  std::vector<float> sinRows(static_cast<std::size_t>(tokens * half));
  for (long t = 0; t < tokens; ++t) {
    std::copy_n(cosTable.begin() + ids[t] * half, half, cosRows.begin() + t * half);
    std::copy_n(sinTable.begin() + ids[t] * half, half, sinRows.begin() + t * half);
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
