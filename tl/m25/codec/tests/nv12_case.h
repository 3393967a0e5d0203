#pragma once

// An NV12 case of the numpy fixtures, and its conversion checked in both
// output types.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_test_support.h"

namespace codectest {

struct Nv12Case {
  std::vector<long> yuvShape, y, uv, plain, centred;
};

// The case converted by convert (either generation's entry) into ui8 and
// si8 pictures, compared with numpy's.
struct Planes {
  Tensor y, uv;
};
inline Planes planesOf(const Nv12Case &c) {
  std::vector<long> yShape = c.yuvShape, uvShape = c.yuvShape;
  const std::size_t r = c.yuvShape.size();
  yShape[r - 1] = 1;
  uvShape[r - 3] = (uvShape[r - 3] + 1) / 2;
  uvShape[r - 2] = (uvShape[r - 2] + 1) / 2;
  uvShape[r - 1] = 2;
  return {ui8(yShape, std::vector<unsigned>(c.y.begin(), c.y.end())),
          ui8(uvShape, std::vector<unsigned>(c.uv.begin(), c.uv.end()))};
}

template <typename Convert>
void expectNumpyPicture(const Nv12Case &c, Convert convert) {
  const auto [y, uv] = planesOf(c);
  Tensor plain = ui8(c.yuvShape, {});
  ASSERT_TRUE(convert(plain, y, uv).succeeded);
  const std::vector<std::uint8_t> plainBytes = valuesOf<std::uint8_t>(plain);
  EXPECT_EQ(std::vector<long>(plainBytes.begin(), plainBytes.end()), c.plain);
  Tensor centred = m25test::si8(c.yuvShape, {});
  ASSERT_TRUE(convert(centred, y, uv).succeeded);
  const std::vector<std::int8_t> centredValues = valuesOf<std::int8_t>(centred);
  EXPECT_EQ(std::vector<long>(centredValues.begin(), centredValues.end()), c.centred);
}

// The picture laid an element after each plane in turn, in both output
// types: what separate buffers give. A chroma row serves two picture rows.
template <typename Convert>
void expectPictureAnElementAfterEachPlane(const Nv12Case &c, Convert convert) {
  const Planes planes = planesOf(c);
  for (const ElementType type : {ElementType::ui8, ElementType::si8}) {
    expectAsSeparateBuffers(laidOver(planes.y, c.yuvShape, type, 1), [&](Tensor &yuv, const Tensor &y) {
      return convert(yuv, y, planes.uv);
    });
    expectAsSeparateBuffers(laidOver(planes.uv, c.yuvShape, type, 1), [&](Tensor &yuv, const Tensor &uv) {
      return convert(yuv, planes.y, uv);
    });
  }
}

} // namespace codectest
