// The fake-quantize configs: fin's shape, fin's type (version 1) or the one
// dtype names (version 2), taken where the kernel's checks pass on it.
#include <algorithm>

#include "fake_quant_checks.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::quant {

namespace {

// Over extents not known yet, the checks are the kernel's to make once they
// are. A rank no tensor has is refused before fin's shape is read.
LogicalResult configureFakeQuant(FakeQuantVersion version, Tensor &fout, const Tensor &fin, ElementType type,
                                 const std::vector<double> &scales, const std::vector<long> &zeros, bool isSigned,
                                 long bitWidth, bool perAxis, long axis, const std::string &dtype) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor sized = fout;
  sized.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, sized.shape);
  sized.type = type;
  FakeQuantPlan plan;
  if (allStaticShapes({fin}))
    if (LogicalResult refused = checkFakeQuantOperands(version, sized, fin, scales, zeros, isSigned, bitWidth, perAxis,
                                                       axis, dtype, plan, StorageCheck::left);
        refused.failed())
      return refused;
  fout.rank = sized.rank;
  std::copy(sized.shape, sized.shape + sized.rank, fout.shape);
  fout.type = type;
  return LogicalResult::success();
}

} // namespace

LogicalResult FakeQuantConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                              const std::vector<long> &zeros, bool isSigned, long bitWidth, bool perAxis, long axis,
                              bool, bool) {
  return configureFakeQuant(FakeQuantVersion::v1, fout, fin, fin.type, scales, zeros, isSigned, bitWidth, perAxis,
                            axis, {});
}

LogicalResult FakeQuantV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool isSigned, long bitWidth, bool perAxis,
                                long axis, bool, const std::string &dtype) {
  const ElementType named = parseElementType(dtype);
  return configureFakeQuant(FakeQuantVersion::v2, fout, fin, named != ElementType::invalid ? named : fin.type, scales,
                            zeroPoints, isSigned, bitWidth, perAxis, axis, dtype);
}

} // namespace kxtl::quant
