// Fixed-arity forms of the quantized detection kernel: each lists its
// branch tensors and calls the list form.
#include "kxtl/korvane/detection.h"

namespace kxtl::korvane {

#define KXTL_DPP_FORWARD \
  anchors, anchorNums, scoreThreshold, nmsThreshold, nmsMargin, classIdxOffset, seed, clipToImage, imageStrides, \
      imageSize, deltaShift, maxBoxNum

LogicalResult DppQuantized1Config(Tensor &fout, const Tensor &b0, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantizedConfig(fout, {b0}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized1(Tensor &fout, const Tensor &b0, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantized(fout, {b0}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized2Config(Tensor &fout, const Tensor &b0, const Tensor &b1, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantizedConfig(fout, {b0, b1}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized2(Tensor &fout, const Tensor &b0, const Tensor &b1, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantized(fout, {b0, b1}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized3Config(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantizedConfig(fout, {b0, b1, b2}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized3(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantized(fout, {b0, b1, b2}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized4Config(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantizedConfig(fout, {b0, b1, b2, b3}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized4(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantized(fout, {b0, b1, b2, b3}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized5Config(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, const Tensor &b4, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantizedConfig(fout, {b0, b1, b2, b3, b4}, KXTL_DPP_FORWARD);
}
LogicalResult DppQuantized5(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, const Tensor &b4, KXTL_KORVANE_DPP_ATTRIBUTES) {
  return DetectionPostProcessQuantized(fout, {b0, b1, b2, b3, b4}, KXTL_DPP_FORWARD);
}

#undef KXTL_DPP_FORWARD

} // namespace kxtl::korvane
