#pragma once

// The gather kernel: one template over fin, fout and move types, the final
// shift and a trace flag, 128 instances listed by the type lists of
// aae_common.h. A call computes the [foutH, foutW, C] plane of fout at one
// leading coordinate.

#include <vector>

#include "aae_common.h"
#include "kxtl/tensor.h"

namespace kxtl::m30::aae {

// What the entry and its selection own for one gather and hand every
// kernel call; the kernels write only fout and trace.matched.
struct GatherKernelArgs {
  const Tensor &finView;
  const Tensor &move;
  const long &foutH;
  const long &foutW;
  const bool &is1D;
  const long &moveMin;
  const long &moveMax;
  const bool &swapMoveYX;
  const std::vector<long> &start;
  const long &finH;
  const bool &clampCorners;
  const long &finW;
  // C elements of fin's type, each padValue cut to fin's width.
  const Tensor &padRow;
  Tensor &fout;
  TraceMatch &trace;
  // -2^(width - 1) of fin and of fout; printed by the traced kernels only.
  const long &finOffset;
  const Tensor &fin;
  const long &resOffset;
  const bool &checkTop;
  const bool &checkBottom;
};

template <typename FinT, typename FoutT, typename MoveT, bool Round, bool Traced>
void aaeGatherPlane(GatherKernelArgs &args, ude::ArrayRef<long> lead);

using GatherPlane = void (*)(GatherKernelArgs &, ude::ArrayRef<long>);

// The instance of the types, the final shift and the trace flag; null for a
// type outside the lists.
GatherPlane selectGatherPlane(ElementType fout, ElementType fin, ElementType move, bool round, bool traced);

} // namespace kxtl::m30::aae
