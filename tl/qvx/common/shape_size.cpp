#include "shape_size.h"

#include "kxtl/context.h"

namespace kxtl::qvx {

std::int64_t NumElements(const std::vector<long> &shape) {
  // Callers bound their counts with checkedElementCount first; unsigned
  // arithmetic keeps a hostile shape from being undefined behaviour here.
  std::uint64_t product = 1;
  for (long extent : shape)
    product *= static_cast<std::uint64_t>(extent);
  return static_cast<std::int64_t>(product);
}

std::int64_t ProdSize(const std::vector<long> &shape, std::uint64_t from, std::uint64_t to) {
  if (from > to || to > shape.size()) {
    Context::get().debug("Prodsize index error");
    return -1;
  }
  std::uint64_t product = 1;
  for (std::uint64_t i = from; i < to; ++i)
    product *= static_cast<std::uint64_t>(shape[i]);
  return static_cast<std::int64_t>(product);
}

} // namespace kxtl::qvx
