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
#include "kxtl/native/move.h"
#include "kxtl/native/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/native/tarsk_flt_f16.h"
#include "kxtl/native/unary_config.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCElementwiseRows(Library *library) {
  using namespace kxtl::native;
  addKernel(library, "native::KvCacheUpdate", &KvCacheUpdateConfig, &KvCacheUpdate);
  addKernel(library, "native::PRelu", &PReluConfig, &PRelu);
  addKernel(library, "native::TarskFltF16", &TarskFltF16Config, &TarskFltF16);
  addKernel(library, "native::Cast", &CastConfig, &Cast);
  addKernel(library, "native::Add", &AddConfig, &Add);
  addKernel(library, "native::ArithShift", &ArithShiftConfig, &ArithShift);
  addKernel(library, "native::BitShift", &BitShiftConfig, &BitShift);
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
  addKernel(library, "native::ReduceMin", &ReduceMinConfig, &ReduceMin);
  addKernel(library, "native::ReduceProd", &ReduceProdConfig, &ReduceProd);
  addKernel(library, "native::ReduceLogSum", &ReduceLogSumConfig, &ReduceLogSum);
  addKernel(library, "native::ReduceSumSquare", &ReduceSumSquareConfig, &ReduceSumSquare);
  addKernel(library, "native::ReduceAll", &ReduceAllConfig, &ReduceAll);
  addKernel(library, "native::ReduceAny", &ReduceAnyConfig, &ReduceAny);
  addKernel(library, "native::CumSum", &CumSumConfig, &CumSum);
}

} // namespace ude
