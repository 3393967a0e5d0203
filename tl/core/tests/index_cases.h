#pragma once
// Strides, coordinates and broadcast views as numpy computes them: an
// independent reference for the index helpers.

#include <vector>

namespace kxtl::test {

struct StridesCase {
  std::vector<long> shape;
  long elementSize;
  std::vector<long> strides;
};
struct CoordCase {
  long index;
  std::vector<long> shape;
  std::vector<long> coord;
};
struct BroadcastCase {
  std::vector<long> out;
  std::vector<long> operandShape;
  std::vector<long> operandStrides;
  long elementSize;
  std::vector<long> viewStrides;
};
#include "fixtures/index_fixture.inc"

} // namespace kxtl::test
