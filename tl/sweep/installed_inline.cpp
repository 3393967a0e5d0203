// Every header the library installs, compiled to keep each inline function
// it defines, and each template member that takes or works on a tensor
// instantiated once: the functions a program that includes the headers gets
// beside the library's exported ones, which the export table's list holds
// too (exported_test.cpp reads this object's symbols).
#include "installed_headers.inc"

namespace kxtl {

template ude::ArrayRef<float> Tensor::getData<float>() const;
template ude::MutableArrayRef<float> Tensor::getMutableData<float>() const;
template TensorRef<float, 1, false> Tensor::getRef<float, 1, false>(ude::ArrayRef<long>) const &;
template MutableTensorRef<float, 1, false> Tensor::getMutableRef<float, 1, false>(ude::ArrayRef<long>) const &;

} // namespace kxtl
