#pragma once

// The records of one call of the resize unit model: what the entry hands a
// driver, what a driver hands its row loops, and the trace state of the
// call. All of them refer to values owned further up the call stack.

#include <cstdint>
#include <vector>

#include "kxtl/tensor.h"
#include "kxtl/tensor_ref.h"
#include "ude/array_ref.h"

namespace kxtl::m25::dsu {

// Owned by the entry for the duration of one driver call. mode,
// roundShift and clampBorder are built into each driver; they are carried
// but not read.
struct DsuResizeArgs {
  const Tensor &fout;
  const std::int64_t &padValue;
  const Tensor &foutWork;
  const Tensor &finWork;
  // 16.16 fixed point: {startH, startW} and {stepH, stepW}.
  const std::vector<long> &start;
  const std::vector<long> &step;
  const bool &clampBorder;
  const std::int64_t &inH;
  const std::int32_t &fracBits;
  // 1 for nearest, 2 for bilinear.
  const std::int32_t &mode;
  const std::int32_t &mask;
  const std::int64_t &inW;
  const std::int32_t &roundShift;
};

// point views the copy of the trace point that the entry took for the call,
// so a trace point set meanwhile cannot change it. active is set by the
// traced row loop for the one element it names.
struct DsuResizeTrace {
  ude::ArrayRef<long> point;
  bool active = false;
};

// Built by a driver for its row loops; pad views the pad vector, one value
// per channel, in the input's element type.
template <typename In>
struct DsuResizeRowCtx {
  const Tensor &fin;
  const Tensor &fout;
  const std::vector<long> &start;
  const std::vector<long> &step;
  const bool &clampBorder;
  const std::int64_t &inH;
  const std::int32_t &fracBits;
  const std::int32_t &mode;
  const std::int32_t &mask;
  const std::int64_t &inW;
  const MutableTensorRef<In, 1, true> &pad;
  DsuResizeTrace &trace;
  const bool &traced;
  const std::int32_t &roundShift;
};

} // namespace kxtl::m25::dsu
