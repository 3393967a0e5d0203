#pragma once
// The members of the ScatterElementV2 type matrix as its instance families
// list them: index, update and output types with the modes each family
// gives rows, or the refusal a family gives instead. A row stands for every
// combination of its lists; the lists are names separated by spaces. The
// matrix sweep reads it: a listed member must compute (or refuse) exactly as
// the generated matrix says.

namespace kxtl::native::test {

struct CoverageRow {
  const char *family;
  const char *indices;
  const char *updates;
  const char *outputs;
  const char *modes;
  // The message of a member that refuses; null for one that computes.
  const char *refusal = nullptr;
  // data's type where it is not out's: a switch that meets a bool8 or
  // unknown out only when data holds another type.
  const char *data = nullptr;
};

inline constexpr const char *allIndices = "si8 si16 si32 si64";
inline constexpr const char *allModes = "none min max add mul";
inline constexpr const char *nonBool = "si8 ui8 f16 si16 ui16 f32 si32 ui32 f64 si64 ui64";

inline const CoverageRow scatterElementV2Coverage[] = {
    // bool8 updates have no conversion into another out.
    {"bool8 updates into other outputs", allIndices, "bool8", nonBool, allModes, "unsupported type yet"},
    {"bool8 rows", allIndices, "bool8", "bool8", "none add mul"},
    {"bool8 max and min", allIndices, "bool8", "bool8", "min max", "Bool only supports reductions: none, add, mul."},
    // si64 outputs: assignment and order.
    {"si64 outputs, narrow updates", "si8 si16 si32", "si8 si16 si32 si64 ui8 f16 f32", "si64", "none min max"},
    {"si64 outputs, narrow updates", "si64", "si8", "si64", "none min max"},
    {"si64 outputs, wide updates", "si8 si16", "ui16 ui32 ui64 f64", "si64", "none min max"},
    {"si64 outputs, wide updates", "si32", "ui16 ui32 ui64", "si64", "none min max"},
    {"si64 outputs, wide updates", "si32", "f64", "si64", "none min"},
    {"si64 outputs, wide updates", "si64", "si16 si32 si64 ui8 ui16 ui32 ui64 f64", "si64", "none min max"},
    {"si64 outputs, wide updates", "si64", "si8", "si64", "min"},
    {"si64 outputs, wide updates", "si64", "f16", "si64", "none"},
    {"si64 outputs, wide updates", "si64", "f32", "si64", "none min"},
    // f32 outputs: none, max and min.
    {"f32 outputs, none and max", "si8", nonBool, "f32", "none max"},
    {"f32 outputs, none and max", "si16", "si8 si16 ui8 ui16 ui32 f16 f32 f64", "f32", "none max"},
    {"f32 outputs, none and max", "si16", "si32 si64 ui64", "f32", "none"},
    {"f32 outputs, none and max", "si32", "si8 si32 ui8 ui32 f16 f32 f64", "f32", "none max"},
    {"f32 outputs, none and max", "si32", "si16 si64 ui16 ui64", "f32", "none"},
    {"f32 outputs, none and max", "si64", "si8 si16 si64 ui8 ui16 ui32 ui64 f16 f32 f64", "f32", "none max"},
    {"f32 outputs, none and max", "si64", "si32", "f32", "none"},
    {"f32 outputs, min", "si8", nonBool, "f32", "min"},
    {"f32 outputs, min", "si16", "si8 si16 si32 ui8 ui16 ui32 f16 f32 f64", "f32", "min"},
    {"f32 outputs, min", "si32", "si8 si16 si32 ui8 ui32 ui64 f16 f32 f64", "f32", "min"},
    {"f32 outputs, min", "si64", "si8 si16 si64 ui8 ui64 f16 f32 f64", "f32", "min"},
    // f32 outputs: add and mul.
    {"f32 outputs, add and mul", "si8", "si8 ui8 ui16 ui32 ui64 f16 f32 f64", "f32", "add mul"},
    // The si8 index drivers.
    {"si8 index drivers", "si8", "si8 ui8 f16 f32", "si16 si32 si64", allModes},
    {"si8 index drivers", "si8", "si8 f64", "ui8 ui16 ui32 ui64 si16 si32 si64 f16 f32 f64", allModes},
    {"si8 index drivers", "si8", "ui8", "ui8 ui16 ui32 ui64 f32 f64", allModes},
    {"si8 index drivers", "si8", "ui16 ui32 ui64", "ui8 ui16 ui32 ui64 si16 si32 si64 f32 f64", allModes},
    {"si8 index drivers", "si8", "f16 f32", "ui8 ui16 ui32 ui64 f16 f32 f64", allModes},
    // Signed outputs of narrow updates.
    {"signed outputs", "si8", "si8 ui8 f16 f32", "si8 si64", "add mul"},
    {"signed outputs", "si8", "si8 ui8 f16 f32", "si16 si32", allModes},
    {"signed outputs", "si8", "ui16 ui32 ui64", "si8 si64", "add mul"},
    {"signed outputs", "si8", "ui16 ui32 ui64", "si16 si32", allModes},
    // Unsigned outputs.
    {"ui8 outputs", "si8", "si8 ui8 f16 f32", "ui8", "none max add mul"},
    {"ui8 outputs", "si8", "si8 ui8 f16 f32", "ui8", "min"},
    {"unsigned outputs of integers", "si8", "ui16 ui32 ui64", "ui8", allModes},
    {"unsigned outputs of integers", "si8", "si8 ui8 ui16 ui32 ui64", "ui16 ui32 ui64", allModes},
    {"unsigned outputs of floats", "si8", "f16 f32", "ui16 ui32 ui64", allModes},
    // f16 outputs.
    {"f16 outputs", "si8", "si8 f16 f32 f64", "f16", allModes},
    {"f16 outputs of unsigned updates", "si8", "ui8 ui16 ui32 ui64", "f16", allModes},
    // The (si8, si8) output switch: si8 in place, bool8 and unknown outputs
    // refused.
    {"(si8, si8) output switch", "si8", "si8", "si8 ui8 ui16 ui32 ui64 f16 f32 f64 si16 si32 si64", allModes},
    {"(si8, si8) output switch", "si8", "si8", "bool8", allModes, "unsupported type yet", "si8"},
    {"(si8, si8) output switch", "si8", "si8", "vbf16", allModes, "unknown element type: vbf16", "vbf16"},
    // f64 updates into integers; f64 outputs.
    {"f64 updates into integers", "si8", "f64", "si8 si64", "add mul"},
    {"f64 updates into integers", "si8", "f64", "si16 si32 ui8 ui16 ui32 ui64", allModes},
    {"f64 outputs", "si8", "si8 ui8 ui16 ui32 ui64 f16 f32 f64", "f64", allModes},
    // The si16 index drivers and their rows.
    {"si16 index drivers", "si8", "ui8 ui16 ui32 ui64", "f16", allModes},
    {"si16 index drivers", "si8 si16", "si16", "si16 si32 si64 ui8", allModes},
    {"si16 index drivers", "si16", "si8 ui8 ui16 f16 f32", "si16 si32 si64 ui8", allModes},
    {"f16 updates into integers", "si16", "f16", "si8 si64", "add mul"},
    {"f16 updates into integers", "si16", "f16", "si16 si32 ui8", allModes},
    {"f32 updates into integers", "si16", "f32", "si8", "add mul"},
    {"f32 updates into integers", "si16", "f32", "si16 si32 ui8", allModes},
    {"f32 updates into integers", "si16", "f32", "si64", "min add mul"},
    {"wide integer updates", "si16", "si32", "si16", "none min"},
    {"wide integer updates", "si16", "si32", "si32", "none"},
    {"wide integer updates", "si16", "si32", "ui8", "min max"},
    {"wide integer updates", "si16", "si64", "si16", "min"},
    {"wide integer updates", "si16", "si64", "si32", "min max"},
    {"wide integer updates", "si16", "si64", "ui8", "none min max"},
    {"si16 updates into signed outputs", "si8 si16", "si16", "si8 si64", "add mul"},
    {"si16 updates into signed outputs", "si8 si16", "si16", "si16 si32", allModes},
    {"si16 updates into signed outputs", "si32", "si16", "si16", "min max"},
    {"si16 updates into signed outputs", "si32", "si16", "si32", "none"},
    {"si16 updates into signed outputs", "si64", "si16", "si16", "none max"},
    {"si16 updates into signed outputs", "si64", "si16", "si32", "none min max"},
    {"si8 and ui8 updates into integers", "si16", "si8 ui8", "si8 si64", "add mul"},
    {"si8 and ui8 updates into integers", "si16", "si8 ui8", "si16 si32 ui8", allModes},
    {"ui16 updates into integers", "si16", "ui16", "si8 si64", "add mul"},
    {"ui16 updates into integers", "si16", "ui16", "si16 si32 ui8", allModes},
    {"si16 updates into unsigned outputs", "si8 si16", "si16", "ui8", allModes},
    {"si16 updates into unsigned outputs", "si32 si64", "si16", "ui8", "none min max"},
    // The second set of drivers.
    {"second drivers", "si8", "si16", "ui16", allModes},
    {"second drivers", "si16", "si8 ui8 si16 ui16 f16 f32", "ui16", allModes},
    {"second drivers", "si16", "ui32", "si16 si32 si64 ui8 ui16", allModes},
    {"f16 and f32 updates into ui16 and ui32", "si16", "f16 f32", "ui16", allModes},
    {"f16 and f32 updates into ui16 and ui32", "si16", "f16 f32", "ui32", "none max add mul"},
    {"wide integer updates into ui16 and ui32", "si16", "si32", "ui16 ui32", "none max"},
    {"wide integer updates into ui16 and ui32", "si16", "si64", "ui16", "none min"},
    {"wide integer updates into ui16 and ui32", "si16", "si64", "ui32", "max"},
    {"si8 and ui8 updates into ui16 and ui32", "si16", "si8 ui8", "ui16", allModes},
    {"si8 and ui8 updates into ui16 and ui32", "si16", "si8 ui8", "ui32", "none max add mul"},
    {"ui16 and ui32 updates into ui16 and ui32", "si16", "ui16", "ui16", allModes},
    {"ui16 and ui32 updates into ui16 and ui32", "si16", "ui16", "ui32", "none max add mul"},
    {"ui16 and ui32 updates into ui16 and ui32", "si16", "ui32", "si8 si64", "add mul"},
    {"ui16 and ui32 updates into ui16 and ui32", "si16", "ui32", "si16 si32 ui8 ui16", allModes},
    {"ui16 and ui32 updates into ui16 and ui32", "si16", "ui32", "ui32", "none max add mul"},
    {"si16 updates into ui16 and ui32", "si8 si16", "si16", "ui16", allModes},
    {"si16 updates into ui16 and ui32", "si32", "si16", "ui16", "min max"},
    {"si16 updates into ui16 and ui32", "si64", "si16", "ui16", "none min max"},
    {"si16 updates into ui16 and ui32", "si8 si16", "si16", "ui32", "none max add mul"},
    {"si16 updates into ui16 and ui32", "si32", "si16", "ui32", "none max"},
    {"si16 updates into ui16 and ui32", "si64", "si16", "ui32", "max"},
};

} // namespace kxtl::native::test
