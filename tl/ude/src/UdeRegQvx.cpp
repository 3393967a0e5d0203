// The fast platform kernel library (DispatchKey QVX): the reference names,
// each bound to a CPU fast path of kxtl::qvx and to the reference kernel's
// own config function.
//
// Adding a kernel, once its fast path exists: include its header below and
// add one line at its place in the order of tests/data/qvx_rows.txt:
//   addKernel(library, "native::Add", &kxtl::native::AddConfig, &kxtl::qvx::Add);
// tl_ude_registration_tables checks the order, tags and counts. A row exists
// only for a kernel that exists.
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/unary_config.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/unary.h"
#include "libraries.h"
#include "ude/add_kernel.h"

namespace ude {

void registerQvxKernels(Library *library) {
  addKernel(library, "native::Abs", &kxtl::native::AbsConfig, &kxtl::qvx::Abs);
  addKernel(library, "native::ClampF", &kxtl::native::ClampFConfig, &kxtl::qvx::ClampF);
  addKernel(library, "native::Clamp", &kxtl::native::ClampConfig, &kxtl::qvx::Clamp);
  addKernel(library, "native::Exp", &kxtl::native::ExpConfig, &kxtl::qvx::Exp);
  addKernel(library, "native::LeakyReLU", &kxtl::native::LeakyReLUConfig, &kxtl::qvx::LeakyReLU);
  addKernel(library, "native::ReLU", &kxtl::native::ReLUConfig, &kxtl::qvx::ReLU);
  addKernel(library, "native::Sigmoid", &kxtl::native::SigmoidConfig, &kxtl::qvx::Sigmoid);
  addKernel(library, "native::Softmax", &kxtl::native::SoftmaxConfig, &kxtl::qvx::Softmax);
  addKernel(library, "native::Tanh", &kxtl::native::TanhConfig, &kxtl::qvx::Tanh);
  addKernel(library, "native::Transpose", &kxtl::native::TransposeConfig, &kxtl::qvx::Transpose);
  addKernel(library, "quant::quantize", &kxtl::quant::QuantizeConfig, &kxtl::qvx::Quantize);
  addKernel(library, "quant::dequantize", &kxtl::quant::DequantizeConfig, &kxtl::qvx::Dequantize);
  addKernel(library, "quant::qcast", &kxtl::quant::QcastConfig, &kxtl::qvx::Qcast);
  addKernel(library, "quant::dcast", &kxtl::quant::DcastConfig, &kxtl::qvx::Dcast);
}

UDE_LIBRARY(qvxLibrary, QVX, registerQvxKernels);

} // namespace ude
