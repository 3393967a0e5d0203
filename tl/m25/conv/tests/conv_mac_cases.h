#pragma once

// Small grouped convolutions of signed bytes and their partial sums as
// numpy computes them directly (fixtures/make_conv_mac_fixture.py).

#include <cstdint>
#include <vector>

namespace m25test {

struct ConvMacCase {
  std::vector<long> finShape, weightShape, psumShape, pad;
  long padValue;
  std::vector<long> stride, dilation;
  long groups;
  std::vector<int> fin, weight;
  std::vector<std::int32_t> psum;
};

#include "fixtures/conv_mac_fixture.inc"

} // namespace m25test
