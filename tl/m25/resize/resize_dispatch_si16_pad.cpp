#include "resize_dispatch.h"

// The four drivers with si16 output and the pad border; the drivers are
// spread over small sources to keep each compile short.
namespace kxtl::m25::dsu {

template LogicalResult DsuResizeDispatch<short, false, false, false>(ElementType, const DsuResizeArgs &,
                                                                     ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<short, false, true, false>(ElementType, const DsuResizeArgs &,
                                                                    ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<short, true, false, false>(ElementType, const DsuResizeArgs &,
                                                                    ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<short, true, true, false>(ElementType, const DsuResizeArgs &,
                                                                   ude::ArrayRef<long>);

} // namespace kxtl::m25::dsu
