// The choice of gather kernel by the types of fout, fin and move, the final
// shift and whether the run is traced.
#include "gather_plane.h"

namespace kxtl::m30::aae {

GatherPlane selectGatherPlane(ElementType fout, ElementType fin, ElementType move, bool round, bool traced) {
  GatherPlane plane = nullptr;
  visitDataType(fout, [&](auto foutTag) {
    visitDataType(fin, [&](auto finTag) {
      visitMoveType(move, [&](auto moveTag) {
        using FoutT = typename decltype(foutTag)::type;
        using FinT = typename decltype(finTag)::type;
        using MoveT = typename decltype(moveTag)::type;
        if (round)
          plane = traced ? &aaeGatherPlane<FinT, FoutT, MoveT, true, true>
                         : &aaeGatherPlane<FinT, FoutT, MoveT, true, false>;
        else
          plane = traced ? &aaeGatherPlane<FinT, FoutT, MoveT, false, true>
                         : &aaeGatherPlane<FinT, FoutT, MoveT, false, false>;
      });
    });
  });
  return plane;
}

} // namespace kxtl::m30::aae
