// The gather kernels of ui8 output: every fin and move type, both final
// shifts, traced and untraced.
#include "gather_plane_impl.h"

namespace kxtl::m30::aae {

KXTL_AAE_GATHER_INSTANCES_FOR_FOUT(std::uint8_t)

} // namespace kxtl::m30::aae
