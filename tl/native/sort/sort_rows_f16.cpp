/*
 * Explicitly instantiates the row sort for half values in this translation unit.
 */
#include "sort/sort_rows.h"

namespace kxtl::native::sort {

template void sortRowsOfValueType<half>(const SortRowArgs &, ElementType);

} // namespace kxtl::native::sort
