/*
 * Explicitly instantiates the row sort for float values in this translation unit.
 */
#include "sort/sort_rows.h"

namespace kxtl::native::sort {

template void sortRowsOfValueType<float>(const SortRowArgs &, ElementType);

} // namespace kxtl::native::sort
