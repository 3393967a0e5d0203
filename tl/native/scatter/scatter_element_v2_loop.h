#pragma once
// The element scatter with converted updates: its driver and rows, one
// template over index, update and output type (and mode for the rows), and
// the selection of their instances. The instances are compiled in the
// scatter_element_v2_instances_*.cpp units, one index type each; the entry
// sees only the selection's declaration.

#include "common/index_rows.h"
#include "kxtl/tensor.h"
#include "scatter/scatter_rules.h"

namespace kxtl::native::scatter {

// What the entry hands a driver and the driver each row: the working views
// (the scatter axis last and dense; out's already holds data), the caller's
// out, whose type selects the single-precision path, and the kernel's flag.
struct ScatterElementV2Args {
  const Tensor *indices;
  const Tensor *updates;
  Tensor *output;
  const Tensor *outputArg;
  const bool *accumulateInF32;
};

// singlePrecisionRow holds out's last extent of floats where an f16 out
// accumulates add or mul in single precision, and is empty elsewhere.
using ScatterElementV2Kernel = void (*)(ScatterReduceMode mode, const ScatterElementV2Args &args,
                                        ude::MutableArrayRef<float> singlePrecisionRow);

// The driver of one index type for an update and output type it computes
// (both bool8 or neither), or null.
template <ElementType I>
ScatterElementV2Kernel selectScatterElementV2Driver(ElementType update, ElementType output);

// Whether an f16 out's add and mul rows accumulate in single precision.
inline bool accumulatesInF32(const ScatterElementV2Args &args) {
  return args.outputArg->type == ElementType::f16 && *args.accumulateInF32;
}

// For every position i of the index row, ascending, update i converted to
// out's type is combined by mode M into the element of out's row it names,
// so a repeated target sees what the earlier step stored. An f16 out's add
// and mul under the flag combine in single precision and round each named
// element once, at the end of the row. The caller has checked everything:
// one rank, indices within updates and out, index values in range.
template <ElementType I, ElementType U, ElementType O, ScatterReduceMode M>
void ScatterElementV2Row(const ScatterElementV2Args &args, ude::ArrayRef<long> coord,
                         ude::ArrayRef<ElementOf<I>> positions, ude::MutableArrayRef<float> singlePrecisionRow) {
  using Update = ValueOf<U>;
  using Output = ValueOf<O>;
  if (positions.empty())
    return;
  const Update *update = args.updates->getSubTensor(coord).getData<Update>().data();
  const ude::MutableArrayRef<Output> row = args.output->getSubTensor(coord).getMutableData<Output>();
  if constexpr (O == ElementType::f16 && (M == ScatterReduceMode::add || M == ScatterReduceMode::mul)) {
    if (accumulatesInF32(args)) {
      float *acc = singlePrecisionRow.data();
      for (std::size_t j = 0; j < row.size(); ++j)
        acc[j] = static_cast<float>(row[j]);
      for (std::size_t i = 0; i < positions.size(); ++i) {
        float &target = acc[static_cast<long>(positions[i])];
        target = combine<ElementType::f32, M>(target, convertScatterUpdate<U, ElementType::f32>(update[i]));
      }
      // Only named elements are written back: the others keep their bits.
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const long t = static_cast<long>(positions[i]);
        row[t] = half(acc[t]);
      }
      return;
    }
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Output &target = row[static_cast<long>(positions[i])];
    target = combine<O, M>(target, convertScatterUpdate<U, O>(update[i]));
  }
}

// The row of mode for every row of indices. The entry has admitted the
// mode; bool8 takes none, add and mul only. The trace point selects nothing
// here: a traced call computes exactly what an untraced one does.
template <ElementType I, ElementType U, ElementType O>
void ScatterElementV2Driver(ScatterReduceMode mode, const ScatterElementV2Args &args,
                            ude::MutableArrayRef<float> singlePrecisionRow) {
  using Index = ElementOf<I>;
  selectMode(mode, ReduceModes{}, [&](auto m) {
    constexpr ScatterReduceMode M = decltype(m)::value;
    if constexpr (admitsMode<O, M>())
      forEachIndexRow<Index>(*args.indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index> positions) {
        ScatterElementV2Row<I, U, O, M>(args, coord, positions, singlePrecisionRow);
        return true;
      });
  });
}

} // namespace kxtl::native::scatter
