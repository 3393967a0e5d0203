#include "resize_dispatch.h"

// The four drivers with ui8 output and the pad border; the drivers are
// spread over small sources to keep each compile short.
namespace kxtl::m25::dsu {

template LogicalResult DsuResizeDispatch<unsigned char, false, false, false>(ElementType, const DsuResizeArgs &,
                                                                             ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<unsigned char, false, true, false>(ElementType, const DsuResizeArgs &,
                                                                            ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<unsigned char, true, false, false>(ElementType, const DsuResizeArgs &,
                                                                            ude::ArrayRef<long>);
template LogicalResult DsuResizeDispatch<unsigned char, true, true, false>(ElementType, const DsuResizeArgs &,
                                                                           ude::ArrayRef<long>);

} // namespace kxtl::m25::dsu
