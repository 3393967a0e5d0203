#include "resize_dispatch.h"

// The four drivers with ui16 output and the clamp border; the drivers are
// spread over small sources to keep each compile short.
namespace kxtl::m25::dsu {

template LogicalResult DsuResizeDispatch<unsigned short, false, false, true>(ElementType, const DsuResizeArgs &,
                                                                             ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<unsigned short, false, true, true>(ElementType, const DsuResizeArgs &,
                                                                            ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<unsigned short, true, false, true>(ElementType, const DsuResizeArgs &,
                                                                            ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<unsigned short, true, true, true>(ElementType, const DsuResizeArgs &,
                                                                           ude::ArrayRef<long>);

} // namespace kxtl::m25::dsu
