// Reference table, rows 1-83 of tests/data/reference_rows.txt:
// "native::KvCacheUpdate" to "native::CumSum": activations, unary and binary
// elementwise kernels and reductions.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "config/sequence_sampling_config.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/binary_config.h"
#include "kxtl/native/compare.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/native/lut.h"
#include "kxtl/native/move.h"
#include "kxtl/native/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/native/tarsk_flt.h"
#include "kxtl/native/tarsk_flt_f16.h"
#include "kxtl/native/unary.h"
#include "kxtl/native/unary_config.h"
#include "ude/add_kernel.h"

namespace ude {

// Fills the first 83 rows of the reference library with one addKernel call per row, each pairing a
// registered name with a config function and an implementation. registerSilverCKernels calls it
// before the other four row functions, so the order of the calls here is the order in which the
// table begins. The template argument of a call states what the body tolerates when an input
// shares storage with the output; a call without one leaves addKernel's default in force. Only
// function addresses are handed over, and no kernel runs here.
void registerSilverCElementwiseRows(Library *library) {
  using namespace kxtl::native;
  // Each output element of these comes from the same position of the inputs
  // alone (broadcast operands aside): an input that is the output's very
  // view is read at each position before it is written there, and is not
  // copied.
  constexpr SharedStorage inPlace = SharedStorage::identicalViewInPlace;
  // The cache stays where it is the output's own view.
  addKernel<SharedStorage::firstInPlace>(library, "native::KvCacheUpdate", &KvCacheUpdateConfig, &KvCacheUpdate);
  // With the output being ReLU's own input view, [-1, 2] becomes [0, 2]: position 0 is read as -1
  // and overwritten with 0, and position 1 never looks back at it. A body changed to read a
  // neighbour, or to make a second pass over its input, would break what inPlace states, so the
  // mode has to be reconsidered along with such a change.
  addKernel<inPlace>(library, "native::ReLU", &ReLUConfig, &ReLU);
  addKernel<inPlace>(library, "native::LeakyReLU", &LeakyReLUConfig, &LeakyReLU);
  addKernel<inPlace>(library, "native::Sigmoid", &SigmoidConfig, &Sigmoid);
  addKernel<inPlace>(library, "native::Tanh", &TanhConfig, &Tanh);
  addKernel<inPlace>(library, "native::Swish", &SwishConfig, &Swish);
  addKernel<inPlace>(library, "native::Mish", &MishConfig, &Mish);
  addKernel<inPlace>(library, "native::GELU", &GELUConfig, &GELU);
  addKernel<inPlace>(library, "native::GELUV2", &GELUV2Config, &GELUV2);
  addKernel<inPlace>(library, "native::Softplus", &SoftplusConfig, &Softplus);
  addKernel<inPlace>(library, "native::Hardsigmoid", &HardsigmoidConfig, &Hardsigmoid);
  addKernel<inPlace>(library, "native::Elu", &EluConfig, &Elu);
  addKernel<inPlace>(library, "native::PRelu", &PReluConfig, &PRelu);
  // Lut reads its table as the storage from the first viewed entry to the
  // last.
  addKernel<SharedStorage::copyInputs>(library, "native::Lut", &LutConfig, &Lut);
  // These three rows state nothing about shared storage. FakeCast differs in this from Cast a few
  // rows below, so the mode cannot be inferred from a similar name; it depends on how the body
  // reads and writes.
  addKernel(library, "native::TarskFlt", &TarskFltConfig, &TarskFlt);
  addKernel(library, "native::TarskFltF16", &TarskFltF16Config, &TarskFltF16);
  addKernel(library, "native::FakeCast", &FakeCastConfig, &FakeCast);
  // The QVX library passes this same AbsConfig with its own body, and does likewise for Exp, ReLU,
  // LeakyReLU, Sigmoid and Tanh. A change to what one of these config functions accepts therefore
  // reaches the fast path as well.
  addKernel<inPlace>(library, "native::Abs", &AbsConfig, &Abs);
  addKernel<inPlace>(library, "native::Acos", &AcosConfig, &Acos);
  addKernel<inPlace>(library, "native::Acosh", &AcoshConfig, &Acosh);
  addKernel<inPlace>(library, "native::Asin", &AsinConfig, &Asin);
  addKernel<inPlace>(library, "native::Asinh", &AsinhConfig, &Asinh);
  addKernel<inPlace>(library, "native::Atan", &AtanConfig, &Atan);
  addKernel<inPlace>(library, "native::Atanh", &AtanhConfig, &Atanh);
  addKernel<inPlace>(library, "native::BitwiseNot", &BitwiseNotConfig, &BitwiseNot);
  addKernel<inPlace>(library, "native::Cast", &CastConfig, &Cast);
  addKernel<inPlace>(library, "native::Ceil", &CeilConfig, &Ceil);
  // Clamp stands before ClampF here and after it in the QVX table, so a row's place has to be
  // taken from the list of its own library. QVX also names its own config functions for both.
  addKernel<inPlace>(library, "native::Clamp", &ClampConfig, &Clamp);
  addKernel<inPlace>(library, "native::ClampF", &ClampFConfig, &ClampF);
  addKernel<inPlace>(library, "native::Cos", &CosConfig, &Cos);
  addKernel<inPlace>(library, "native::Cosh", &CoshConfig, &Cosh);
  addKernel<inPlace>(library, "native::Erf", &ErfConfig, &Erf);
  addKernel<inPlace>(library, "native::Exp", &ExpConfig, &Exp);
  addKernel<inPlace>(library, "native::Floor", &FloorConfig, &Floor);
  addKernel<inPlace>(library, "native::Log", &LogConfig, &Log);
  addKernel<inPlace>(library, "native::LogicalNot", &LogicalNotConfig, &LogicalNot);
  addKernel<inPlace>(library, "native::Neg", &NegConfig, &Neg);
  addKernel<inPlace>(library, "native::Reciprocal", &ReciprocalConfig, &Reciprocal);
  addKernel<inPlace>(library, "native::Rsqrt", &RsqrtConfig, &Rsqrt);
  addKernel<inPlace>(library, "native::Round", &RoundConfig, &Round);
  addKernel<inPlace>(library, "native::Selu", &SeluConfig, &Selu);
  addKernel<inPlace>(library, "native::Sign", &SignConfig, &Sign);
  addKernel<inPlace>(library, "native::Sin", &SinConfig, &Sin);
  addKernel<inPlace>(library, "native::Sinh", &SinhConfig, &Sinh);
  addKernel<inPlace>(library, "native::Softsign", &SoftsignConfig, &Softsign);
  addKernel<inPlace>(library, "native::Sqrt", &SqrtConfig, &Sqrt);
  addKernel<inPlace>(library, "native::Tan", &TanConfig, &Tan);
  // A broadcast operand is not the output's very view, so this mode does not leave it in place.
  // With a = [1, 2] and b = [10] lying on the output's first element, writing 1 + 10 = 11 would
  // destroy b, and the second position would give 2 + 11 = 13 instead of 12.
  addKernel<inPlace>(library, "native::Add", &AddConfig, &Add);
  addKernel<inPlace>(library, "native::ArithShift", &ArithShiftConfig, &ArithShift);
  addKernel<inPlace>(library, "native::BitShift", &BitShiftConfig, &BitShift);
  addKernel<inPlace>(library, "native::BitwiseAnd", &BitwiseAndConfig, &BitwiseAnd);
  addKernel<inPlace>(library, "native::BitwiseOr", &BitwiseOrConfig, &BitwiseOr);
  addKernel<inPlace>(library, "native::BitwiseXor", &BitwiseXorConfig, &BitwiseXor);
  addKernel<inPlace>(library, "native::Div", &DivConfig, &Div);
  // The comparisons, with NotEqual further down, are registered without inPlace, while the logical
  // kernels after them have it. The QVX table does give the mode to its own Equal, Greater and
  // Less bodies: it describes an implementation, not a kernel name.
  addKernel(library, "native::Equal", &EqualConfig, &Equal);
  addKernel(library, "native::Greater", &GreaterConfig, &Greater);
  addKernel(library, "native::GreaterEqual", &GreaterEqualConfig, &GreaterEqual);
  addKernel(library, "native::Less", &LessConfig, &Less);
  addKernel(library, "native::LessEqual", &LessEqualConfig, &LessEqual);
  addKernel<inPlace>(library, "native::LogicalAnd", &LogicalAndConfig, &LogicalAnd);
  addKernel<inPlace>(library, "native::LogicalOr", &LogicalOrConfig, &LogicalOr);
  addKernel<inPlace>(library, "native::LogicalXor", &LogicalXorConfig, &LogicalXor);
  addKernel<inPlace>(library, "native::Max", &MaxConfig, &Max);
  addKernel<inPlace>(library, "native::Min", &MinConfig, &Min);
  addKernel<inPlace>(library, "native::Mul", &MulConfig, &Mul);
  addKernel<inPlace>(library, "native::Mod", &ModConfig, &Mod);
  addKernel(library, "native::NotEqual", &NotEqualConfig, &NotEqual);
  addKernel<inPlace>(library, "native::Pow", &PowConfig, &Pow);
  addKernel<inPlace>(library, "native::Rem", &RemConfig, &Rem);
  addKernel<inPlace>(library, "native::Sub", &SubConfig, &Sub);
  // Where with condition [1, 0] over [5, 6] and [7, 8] gives [5, 8]. If the output is the view of
  // [5, 6], the 6 is overwritten by 8 at its own position and no later position needs it.
  addKernel<inPlace>(library, "native::Where", &WhereConfig, &Where);
  // From here on one output element draws on many input positions, so the premise of inPlace, same
  // position in and out, no longer holds and no row passes it.
  addKernel(library, "native::ReduceMax", &ReduceMaxConfig, &ReduceMax);
  // The arg reductions give a position, not a value: for [3, 9, 4] this yields 1 where ReduceMax
  // yields 9.
  addKernel(library, "native::ReduceArgMax", &ReduceArgMaxConfig, &ReduceArgMax);
  addKernel(library, "native::ReduceArgMin", &ReduceArgMinConfig, &ReduceArgMin);
  addKernel(library, "native::ReduceSum", &ReduceSumConfig, &ReduceSum);
  addKernel(library, "native::ReduceMean", &ReduceMeanConfig, &ReduceMean);
  addKernel(library, "native::ReduceMin", &ReduceMinConfig, &ReduceMin);
  addKernel(library, "native::ReduceProd", &ReduceProdConfig, &ReduceProd);
  addKernel(library, "native::ReduceLogSum", &ReduceLogSumConfig, &ReduceLogSum);
  addKernel(library, "native::ReduceSumSquare", &ReduceSumSquareConfig, &ReduceSumSquare);
  addKernel(library, "native::ReduceAll", &ReduceAllConfig, &ReduceAll);
  addKernel(library, "native::ReduceAny", &ReduceAnyConfig, &ReduceAny);
  // CumSum keeps the input's shape but not its independence of positions: an inclusive sum of [1,
  // 2, 3] is [1, 3, 6], whose last element needs all three inputs. Equal shapes alone do not
  // justify inPlace.
  addKernel(library, "native::CumSum", &CumSumConfig, &CumSum);
}

} // namespace ude
