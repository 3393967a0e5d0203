// The fast platform kernel library (DispatchKey QVX): the reference names,
// each bound to a CPU fast path of kxtl::qvx and to the reference kernel's
// own config function (the binary ones and the clamps to a config of their
// own, which also takes what their fast bodies compute).
//
// Adding a kernel, once its fast path exists: include its header below and
// add one line at its place in the order of tests/data/qvx_rows.txt:
//   addKernel(library, "native::Softmax", &kxtl::native::SoftmaxConfig, &kxtl::qvx::Softmax);
// or, for an elementwise body that reads each element before it writes its
// position and reads no other (the unary bodies, the binary kernels of the
// broadcast frame),
//   addKernel<inPlace>(library, "native::Abs", &kxtl::native::AbsConfig, &kxtl::qvx::Abs);
// tl_ude_registration_tables checks the order, tags and counts. A row exists
// only for a kernel that exists.
#include "kxtl/native/binary_config.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/unary_config.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/qvx/binary.h"
#include "kxtl/qvx/unary.h"
#include "libraries.h"
#include "ude/add_kernel.h"

namespace ude {

void registerQvxKernels(Library *library) {
  // The fast elementwise bodies, unary and binary, read each element before
  // they write its position and read no other: over an input's very view
  // they give what separate buffers give, without a copy of it; any other
  // input that meets the output is copied. When a body stands aside, its
  // entry copies the inputs for the reference kernel.
  constexpr SharedStorage inPlace = SharedStorage::identicalViewInPlace;
  addKernel<inPlace>(library, "native::Abs", &kxtl::native::AbsConfig, &kxtl::qvx::Abs);
  addKernel<inPlace>(library, "native::Add", &kxtl::qvx::AddConfig, &kxtl::qvx::Add);
  addKernel<inPlace>(library, "native::ClampF", &kxtl::qvx::ClampFConfig, &kxtl::qvx::ClampF);
  addKernel<inPlace>(library, "native::Clamp", &kxtl::qvx::ClampConfig, &kxtl::qvx::Clamp);
  addKernel<inPlace>(library, "native::Div", &kxtl::qvx::DivConfig, &kxtl::qvx::Div);
  addKernel<inPlace>(library, "native::Equal", &kxtl::qvx::EqualConfig, &kxtl::qvx::Equal);
  addKernel<inPlace>(library, "native::Exp", &kxtl::native::ExpConfig, &kxtl::qvx::Exp);
  addKernel<inPlace>(library, "native::Greater", &kxtl::qvx::GreaterConfig, &kxtl::qvx::Greater);
  addKernel<inPlace>(library, "native::GreaterEqual", &kxtl::qvx::GreaterEqualConfig, &kxtl::qvx::GreaterEqual);
  addKernel<inPlace>(library, "native::LeakyReLU", &kxtl::native::LeakyReLUConfig, &kxtl::qvx::LeakyReLU);
  addKernel<inPlace>(library, "native::Less", &kxtl::qvx::LessConfig, &kxtl::qvx::Less);
  addKernel<inPlace>(library, "native::LessEqual", &kxtl::qvx::LessEqualConfig, &kxtl::qvx::LessEqual);
  addKernel<inPlace>(library, "native::LogicalAnd", &kxtl::qvx::LogicalAndConfig, &kxtl::qvx::LogicalAnd);
  addKernel<inPlace>(library, "native::LogicalOr", &kxtl::qvx::LogicalOrConfig, &kxtl::qvx::LogicalOr);
  addKernel<inPlace>(library, "native::Max", &kxtl::qvx::MaxConfig, &kxtl::qvx::Max);
  addKernel<inPlace>(library, "native::Min", &kxtl::qvx::MinConfig, &kxtl::qvx::Min);
  addKernel<inPlace>(library, "native::Mul", &kxtl::qvx::MulConfig, &kxtl::qvx::Mul);
  addKernel<inPlace>(library, "native::Pow", &kxtl::qvx::PowConfig, &kxtl::qvx::Pow);
  addKernel<inPlace>(library, "native::ReLU", &kxtl::native::ReLUConfig, &kxtl::qvx::ReLU);
  addKernel<inPlace>(library, "native::Sigmoid", &kxtl::native::SigmoidConfig, &kxtl::qvx::Sigmoid);
  addKernel(library, "native::Softmax", &kxtl::native::SoftmaxConfig, &kxtl::qvx::Softmax);
  addKernel<inPlace>(library, "native::Sub", &kxtl::qvx::SubConfig, &kxtl::qvx::Sub);
  addKernel<inPlace>(library, "native::Tanh", &kxtl::native::TanhConfig, &kxtl::qvx::Tanh);
  addKernel(library, "native::Transpose", &kxtl::native::TransposeConfig, &kxtl::qvx::Transpose);
  addKernel(library, "quant::quantize", &kxtl::quant::QuantizeConfig, &kxtl::qvx::Quantize);
  addKernel(library, "quant::dequantize", &kxtl::quant::DequantizeConfig, &kxtl::qvx::Dequantize);
  addKernel(library, "quant::qcast", &kxtl::quant::QcastConfig, &kxtl::qvx::Qcast);
  addKernel(library, "quant::dcast", &kxtl::quant::DcastConfig, &kxtl::qvx::Dcast);
}

UDE_LIBRARY(qvxLibrary, QVX, registerQvxKernels);

} // namespace ude
