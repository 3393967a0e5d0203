// The fast platform kernel library (DispatchKey QVX): the reference names,
// each bound to a CPU fast path of kxtl::qvx and to the reference kernel's
// own config function.
//
// Adding a kernel, once its fast path exists: include its header below and
// add one line at its place in the order of tests/data/qvx_rows.txt:
//   addKernel(library, "native::Softmax", &kxtl::native::SoftmaxConfig, &kxtl::qvx::Softmax);
// or, for an elementwise body that reads each element before it writes its
// position and reads no other,
//   addKernel<inPlace>(library, "native::Abs", &kxtl::native::AbsConfig, &kxtl::qvx::Abs);
// or, for a binary kernel of the broadcast frame,
//   addKernel<asGiven>(library, "native::Add", &kxtl::native::AddConfig, &kxtl::qvx::Add);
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
  // The binary kernels run their loops in increasing index order, which
  // defines what an output over an input's bytes gives: they get the views
  // as the host gave them.
  constexpr SharedStorage asGiven = SharedStorage::asGiven;
  // The fast elementwise bodies read each element before they write its
  // position and read no other: over the input's very view they give what
  // separate buffers give, without a copy of it. When a body stands aside,
  // its entry copies the input for the reference kernel.
  constexpr SharedStorage inPlace = SharedStorage::identicalViewInPlace;
  addKernel<inPlace>(library, "native::Abs", &kxtl::native::AbsConfig, &kxtl::qvx::Abs);
  addKernel<asGiven>(library, "native::Add", &kxtl::native::AddConfig, &kxtl::qvx::Add);
  addKernel<inPlace>(library, "native::ClampF", &kxtl::native::ClampFConfig, &kxtl::qvx::ClampF);
  addKernel<inPlace>(library, "native::Clamp", &kxtl::native::ClampConfig, &kxtl::qvx::Clamp);
  addKernel<asGiven>(library, "native::Div", &kxtl::native::DivConfig, &kxtl::qvx::Div);
  addKernel<asGiven>(library, "native::Equal", &kxtl::native::EqualConfig, &kxtl::qvx::Equal);
  addKernel<inPlace>(library, "native::Exp", &kxtl::native::ExpConfig, &kxtl::qvx::Exp);
  addKernel<asGiven>(library, "native::Greater", &kxtl::native::GreaterConfig, &kxtl::qvx::Greater);
  addKernel<asGiven>(library, "native::GreaterEqual", &kxtl::native::GreaterEqualConfig, &kxtl::qvx::GreaterEqual);
  addKernel<inPlace>(library, "native::LeakyReLU", &kxtl::native::LeakyReLUConfig, &kxtl::qvx::LeakyReLU);
  addKernel<asGiven>(library, "native::Less", &kxtl::native::LessConfig, &kxtl::qvx::Less);
  addKernel<asGiven>(library, "native::LessEqual", &kxtl::native::LessEqualConfig, &kxtl::qvx::LessEqual);
  addKernel<asGiven>(library, "native::LogicalAnd", &kxtl::native::LogicalAndConfig, &kxtl::qvx::LogicalAnd);
  addKernel<asGiven>(library, "native::LogicalOr", &kxtl::native::LogicalOrConfig, &kxtl::qvx::LogicalOr);
  addKernel<asGiven>(library, "native::Max", &kxtl::native::MaxConfig, &kxtl::qvx::Max);
  addKernel<asGiven>(library, "native::Min", &kxtl::native::MinConfig, &kxtl::qvx::Min);
  addKernel<asGiven>(library, "native::Mul", &kxtl::native::MulConfig, &kxtl::qvx::Mul);
  addKernel<asGiven>(library, "native::Pow", &kxtl::native::PowConfig, &kxtl::qvx::Pow);
  addKernel<inPlace>(library, "native::ReLU", &kxtl::native::ReLUConfig, &kxtl::qvx::ReLU);
  addKernel<inPlace>(library, "native::Sigmoid", &kxtl::native::SigmoidConfig, &kxtl::qvx::Sigmoid);
  addKernel(library, "native::Softmax", &kxtl::native::SoftmaxConfig, &kxtl::qvx::Softmax);
  addKernel<asGiven>(library, "native::Sub", &kxtl::native::SubConfig, &kxtl::qvx::Sub);
  addKernel<inPlace>(library, "native::Tanh", &kxtl::native::TanhConfig, &kxtl::qvx::Tanh);
  addKernel(library, "native::Transpose", &kxtl::native::TransposeConfig, &kxtl::qvx::Transpose);
  addKernel(library, "quant::quantize", &kxtl::quant::QuantizeConfig, &kxtl::qvx::Quantize);
  addKernel(library, "quant::dequantize", &kxtl::quant::DequantizeConfig, &kxtl::qvx::Dequantize);
  addKernel(library, "quant::qcast", &kxtl::quant::QcastConfig, &kxtl::qvx::Qcast);
  addKernel(library, "quant::dcast", &kxtl::quant::DcastConfig, &kxtl::qvx::Dcast);
}

UDE_LIBRARY(qvxLibrary, QVX, registerQvxKernels);

} // namespace ude
