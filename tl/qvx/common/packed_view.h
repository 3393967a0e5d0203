#pragma once

#include <optional>

#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"

namespace kxtl::qvx {

// A kernel's working view of a tensor, as toContiguous gives it (the tensor
// itself when it is packed or holds no data, else a packed copy held here)
// without copying the tensor record, whose storage count a copy takes and
// gives back. T is Tensor for an output, const Tensor for an input; an
// output's packed copy goes back into it through writeBack.
template <typename T> class PackedView {
public:
  explicit PackedView(T &tensor) : tensor_(tensor), view_(&tensor) {
    if (tensor.hasData() && !tensor.isContiguous())
      view_ = &copy_.emplace(makeContiguousCopy(tensor));
  }
  PackedView(const PackedView &) = delete;
  PackedView &operator=(const PackedView &) = delete;

  T &operator*() const { return *view_; }
  T *operator->() const { return view_; }
  // An output's copy written into it; nothing where the output was its own
  // working view.
  void writeBack() const {
    if (copy_)
      fillIfNotSameView(tensor_, *copy_);
  }

private:
  T &tensor_;
  std::optional<Tensor> copy_;
  T *view_;
};

} // namespace kxtl::qvx
