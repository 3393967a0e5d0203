// Reference table, rows 253-312 of tests/data/reference_rows.txt:
// "m30vpu::BinaryEltwiseAdd" to "m30vpu::CumSumWithPartialSumAndTotalSum":
// the vector-unit kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "kxtl/m30vpu/reduce.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCVectorUnitRows([[maybe_unused]] Library *library) {
  using namespace kxtl::m30vpu;
  addKernel(library, "m30vpu::Sort", &SortConfig, &Sort);
  addKernel(library, "m30vpu::ReduceSum", &ReduceSumConfig, &ReduceSum);
  addKernel(library, "m30vpu::ReduceMean", &ReduceMeanConfig, &ReduceMean);
  addKernel(library, "m30vpu::ReduceMaxK", &ReduceMaxKConfig, &ReduceMaxK);
  addKernel(library, "m30vpu::ReduceArgMaxK", &ReduceArgMaxKConfig, &ReduceArgMaxK);
  addKernel(library, "m30vpu::ReduceMaxWithPartialSum", &ReduceMaxWithPartialSumConfig, &ReduceMaxWithPartialSum);
  addKernel(library, "m30vpu::ReduceMinWithPartialSum", &ReduceMinWithPartialSumConfig, &ReduceMinWithPartialSum);
  addKernel(library, "m30vpu::ReduceSumWithPartialSum", &ReduceSumWithPartialSumConfig, &ReduceSumWithPartialSum);
  addKernel(library, "m30vpu::ReduceMeanWithPartialSum", &ReduceMeanWithPartialSumConfig, &ReduceMeanWithPartialSum);
  addKernel(library, "m30vpu::ReduceSumOrMeanParallelReduction", &ReduceSumOrMeanParallelReductionConfig,
            &ReduceSumOrMeanParallelReduction);
  addKernel(library, "m30vpu::ReduceSumParallelC", &ReduceSumParallelCConfig, &ReduceSumParallelC);
  addKernel(library, "m30vpu::ReduceMeanParallelC", &ReduceMeanParallelCConfig, &ReduceMeanParallelC);
  addKernel(library, "m30vpu::CumSum", &CumSum);
  addKernel(library, "m30vpu::CumSumWithPartialSum", &CumSumWithPartialSum);
  addKernel(library, "m30vpu::CumSumWithTotalSum", &CumSumWithTotalSum);
  addKernel(library, "m30vpu::CumSumWithPartialSumAndTotalSum", &CumSumWithPartialSumAndTotalSum);
}

} // namespace ude
