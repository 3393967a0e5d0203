// ShuffleFactor: fin's elements viewed as factorShape, permuted, written in
// row-major order into fout.
#include <optional>
#include <vector>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/matmul.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"

namespace kxtl::native {

namespace {

// factorShape must cover fin's elements exactly and perm must name every
// factor axis once: otherwise the views would reach outside fin's storage.
LogicalResult checkFactors(const Tensor &fout, const Tensor &fin, const std::vector<long> &perm,
                           const std::vector<long> &factorShape) {
  const long n = static_cast<long>(factorShape.size());
  if (n > Tensor::maxRank)
    return LogicalResult::failure("factorShape has more axes than a tensor can have");
  for (long extent : factorShape)
    if (extent < 0)
      return LogicalResult::failure("factorShape must not have a negative extent");
  // A product beyond 64 bits matches no tensor's count.
  const std::optional<std::int64_t> count = checkedElementCount(factorShape);
  if (!count || count != checkedElementCount(fin))
    return LogicalResult::failure("factorShape must hold as many elements as fin");
  if (static_cast<long>(perm.size()) != n)
    return LogicalResult::failure("perm must have one entry per factor axis");
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
  for (long entry : perm) {
    const long axis = entry < 0 ? entry + n : entry;
    if (axis < 0 || axis >= n || seen[static_cast<std::size_t>(axis)])
      return LogicalResult::failure("perm must name every factor axis once");
    seen[static_cast<std::size_t>(axis)] = true;
  }
  if (fout.type != fin.type || checkedElementCount(fout) != count)
    return LogicalResult::failure("fout must have fin's element type and element count");
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult shuffleFactorApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &);

LogicalResult ShuffleFactor(Tensor &fout, const Tensor &fin, const std::vector<long> &perm,
                            const std::vector<long> &factorShape) {
  return callBesideOutputs<InputReading::elements>(&shuffleFactorApart, fout, fin, perm, factorShape);
}

static LogicalResult shuffleFactorApart(Tensor &fout, const Tensor &fin, const std::vector<long> &perm,
                                        const std::vector<long> &factorShape) {
  if (LogicalResult checked = checkFactors(fout, fin, perm, factorShape); checked.failed())
    return checked;
  if (checkedElementCount(fout) == 0)
    return LogicalResult::success();
  if (!fin.hasData() || !fout.hasData())
    return LogicalResult::failure("fin and fout must hold data");
  const long width = fin.getElementByteWidth();
  const Tensor a = toContiguous(fin);
  const Tensor b(factorShape, getStrides(factorShape, width), fin.type, a.offset, a.storage);
  const Tensor q = toContiguous(b.permute(perm));
  const std::vector<long> outShape(fout.shape, fout.shape + fout.rank);
  const Tensor r(outShape, getStrides(outShape, width), q.type, q.offset, q.storage);
  fillIfNotSameView(fout, r);
  return LogicalResult::success();
}

} // namespace kxtl::native
