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

void registerSilverCElementwiseRows(Library *library) {
  using namespace kxtl::native;
  addKernel(library, "native::KvCacheUpdate", &KvCacheUpdateConfig, &KvCacheUpdate);
  addKernel(library, "native::ReLU", &ReLUConfig, &ReLU);
  addKernel(library, "native::LeakyReLU", &LeakyReLUConfig, &LeakyReLU);
  addKernel(library, "native::Sigmoid", &SigmoidConfig, &Sigmoid);
  addKernel(library, "native::Tanh", &TanhConfig, &Tanh);
  addKernel(library, "native::Swish", &SwishConfig, &Swish);
  addKernel(library, "native::Mish", &MishConfig, &Mish);
  addKernel(library, "native::GELU", &GELUConfig, &GELU);
  addKernel(library, "native::GELUV2", &GELUV2Config, &GELUV2);
  addKernel(library, "native::Softplus", &SoftplusConfig, &Softplus);
  addKernel(library, "native::Hardsigmoid", &HardsigmoidConfig, &Hardsigmoid);
  addKernel(library, "native::Elu", &EluConfig, &Elu);
  addKernel(library, "native::PRelu", &PReluConfig, &PRelu);
  addKernel(library, "native::Lut", &LutConfig, &Lut);
  addKernel(library, "native::TarskFlt", &TarskFltConfig, &TarskFlt);
  addKernel(library, "native::TarskFltF16", &TarskFltF16Config, &TarskFltF16);
  addKernel(library, "native::FakeCast", &FakeCastConfig, &FakeCast);
  addKernel(library, "native::Abs", &AbsConfig, &Abs);
  addKernel(library, "native::Acos", &AcosConfig, &Acos);
  addKernel(library, "native::Acosh", &AcoshConfig, &Acosh);
  addKernel(library, "native::Asin", &AsinConfig, &Asin);
  addKernel(library, "native::Asinh", &AsinhConfig, &Asinh);
  addKernel(library, "native::Atan", &AtanConfig, &Atan);
  addKernel(library, "native::Atanh", &AtanhConfig, &Atanh);
  addKernel(library, "native::BitwiseNot", &BitwiseNotConfig, &BitwiseNot);
  addKernel(library, "native::Cast", &CastConfig, &Cast);
  addKernel(library, "native::Ceil", &CeilConfig, &Ceil);
  addKernel(library, "native::Clamp", &ClampConfig, &Clamp);
  addKernel(library, "native::ClampF", &ClampFConfig, &ClampF);
  addKernel(library, "native::Cos", &CosConfig, &Cos);
  addKernel(library, "native::Cosh", &CoshConfig, &Cosh);
  addKernel(library, "native::Erf", &ErfConfig, &Erf);
  addKernel(library, "native::Exp", &ExpConfig, &Exp);
  addKernel(library, "native::Floor", &FloorConfig, &Floor);
  addKernel(library, "native::Log", &LogConfig, &Log);
  addKernel(library, "native::LogicalNot", &LogicalNotConfig, &LogicalNot);
  addKernel(library, "native::Neg", &NegConfig, &Neg);
  addKernel(library, "native::Reciprocal", &ReciprocalConfig, &Reciprocal);
  addKernel(library, "native::Rsqrt", &RsqrtConfig, &Rsqrt);
  addKernel(library, "native::Round", &RoundConfig, &Round);
  addKernel(library, "native::Selu", &SeluConfig, &Selu);
  addKernel(library, "native::Sign", &SignConfig, &Sign);
  addKernel(library, "native::Sin", &SinConfig, &Sin);
  addKernel(library, "native::Sinh", &SinhConfig, &Sinh);
  addKernel(library, "native::Softsign", &SoftsignConfig, &Softsign);
  addKernel(library, "native::Sqrt", &SqrtConfig, &Sqrt);
  addKernel(library, "native::Tan", &TanConfig, &Tan);
  addKernel(library, "native::Add", &AddConfig, &Add);
  addKernel(library, "native::ArithShift", &ArithShiftConfig, &ArithShift);
  addKernel(library, "native::BitShift", &BitShiftConfig, &BitShift);
  addKernel(library, "native::BitwiseAnd", &BitwiseAndConfig, &BitwiseAnd);
  addKernel(library, "native::BitwiseOr", &BitwiseOrConfig, &BitwiseOr);
  addKernel(library, "native::BitwiseXor", &BitwiseXorConfig, &BitwiseXor);
  addKernel(library, "native::Div", &DivConfig, &Div);
  addKernel(library, "native::Equal", &EqualConfig, &Equal);
  addKernel(library, "native::Greater", &GreaterConfig, &Greater);
  addKernel(library, "native::GreaterEqual", &GreaterEqualConfig, &GreaterEqual);
  addKernel(library, "native::Less", &LessConfig, &Less);
  addKernel(library, "native::LessEqual", &LessEqualConfig, &LessEqual);
  addKernel(library, "native::LogicalAnd", &LogicalAndConfig, &LogicalAnd);
  addKernel(library, "native::LogicalOr", &LogicalOrConfig, &LogicalOr);
  addKernel(library, "native::LogicalXor", &LogicalXorConfig, &LogicalXor);
  addKernel(library, "native::Max", &MaxConfig, &Max);
  addKernel(library, "native::Min", &MinConfig, &Min);
  addKernel(library, "native::Mul", &MulConfig, &Mul);
  addKernel(library, "native::Mod", &ModConfig, &Mod);
  addKernel(library, "native::NotEqual", &NotEqualConfig, &NotEqual);
  addKernel(library, "native::Pow", &PowConfig, &Pow);
  addKernel(library, "native::Rem", &RemConfig, &Rem);
  addKernel(library, "native::Sub", &SubConfig, &Sub);
  addKernel(library, "native::Where", &WhereConfig, &Where);
  addKernel(library, "native::ReduceMax", &ReduceMaxConfig, &ReduceMax);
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
  addKernel(library, "native::CumSum", &CumSumConfig, &CumSum);
}

} // namespace ude
