#include "resize_dispatch.h"

// The four drivers with si8 output and the pad border; the drivers are
// spread over small sources to keep each compile short.
namespace kxtl::m25::dsu {

template LogicalResult DsuResizeDispatch<signed char, false, false, false>(ElementType, const DsuResizeArgs &,
                                                                           ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<signed char, false, true, false>(ElementType, const DsuResizeArgs &,
                                                                          ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<signed char, true, false, false>(ElementType, const DsuResizeArgs &,
                                                                          ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<signed char, true, true, false>(ElementType, const DsuResizeArgs &,
                                                                         ude::ArrayRef<long>);

} // namespace kxtl::m25::dsu
