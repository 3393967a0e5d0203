#include "kxtl/tensor.h"

namespace kxtl {

std::ostream &operator<<(std::ostream &stream, const Tensor &tensor) {
  stream << "Tensor<" << getElementTypeName(tensor.type);
  // A rank the arrays cannot hold is shown as such, its extents unread.
  if (tensor.rank < 0 || tensor.rank > Tensor::maxRank)
    return stream << ",rank " << tensor.rank << ">";
  if (tensor.rank != 0) {
    stream << ",";
    for (std::int64_t i = 0; i < tensor.rank; ++i)
      stream << (i == 0 ? "" : "x") << tensor.shape[i];
    stream << ",";
    for (std::int64_t i = 0; i < tensor.rank; ++i)
      stream << (i == 0 ? "" : "x") << tensor.strides[i];
  }
  return stream << ">";
}

} // namespace kxtl
