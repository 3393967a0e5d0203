#pragma once

#include <optional>
#include <vector>

#include "common/binary_checks.h"
#include "common/element_types.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The element types of the point-pillar kernels: point and feature values,
// and the integers that hold grid coordinates.
namespace kxtl::native::pillar {

using ValueTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f16, ElementType::f32>;
using CoordTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;

template <typename Body>
bool selectValueType(ElementType type, Body &&body) {
  return selectElementType(type, ValueTypes{}, body);
}
template <typename Body>
bool selectCoordType(ElementType type, Body &&body) {
  return selectElementType(type, CoordTypes{}, body);
}

// The kernels' checks of their operands and attributes, in their order;
// unchecked (their configs, on the outputs they sized), the data is not
// asked for. The pre-process gives the grid's sizes.
std::optional<LogicalResult> checkPreProcessArguments(const Tensor &pillars, const Tensor &coords,
                                                      const Tensor &points, const std::vector<double> &pointRange,
                                                      const std::vector<double> &normValues,
                                                      const std::vector<long> &normIndices,
                                                      const std::vector<double> &voxelSize, long maxPillars,
                                                      long maxPoints, std::vector<long> &grid, OperandData data);
std::optional<LogicalResult> checkScatterArguments(const Tensor &fout, const Tensor &features, const Tensor &coords,
                                                   OperandData data);

} // namespace kxtl::native::pillar
