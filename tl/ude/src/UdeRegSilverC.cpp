// The reference kernel library (DispatchKey REFERENCE): the table that binds
// each kernel name to its implementation and config functions, 312 rows in a
// fixed order, listed in full in tests/data/reference_rows.txt. The rows are
// written in the five files of UdeRegSilverC/, by row range.
//
// Adding a kernel, once its functions exist:
//  1. In the file of UdeRegSilverC/ whose range holds the kernel's row,
//     include the header that declares its functions.
//  2. Add one line at the row's place, after the rows that precede it:
//       addKernel(library, "native::Add", &kxtl::native::AddConfig, &kxtl::native::Add);
//     or, for a kernel registered without a config function,
//       addKernel(library, "m25::Select", &kxtl::m25::intrinsic::EltSelect);
//     An overloaded function is named with its type:
//       addKernel(library, "native::View", static_cast<ViewOfTwo *>(&kxtl::native::View));
//     Outputs (the leading kxtl::Tensor& parameters), tags and counts follow
//     from the function types; a parameter type without an argument caster
//     does not compile.
//  3. If the row's input tags read "?" in reference_rows.txt, write the
//     kernel's tags there. tl_ude_registration_tables checks that the rows
//     present keep the list's order, tags, counts and config presence, and
//     says where a misplaced row belongs.
// A row exists only for a kernel that exists.
#include "UdeRegSilverC/parts.h"
#include "libraries.h"

namespace ude {

void registerSilverCKernels(Library *library) {
  registerSilverCElementwiseRows(library);
  registerSilverCNativeRows(library);
  registerSilverCUnitModelRows(library);
  registerSilverCKorvaneQuantRows(library);
  registerSilverCVectorUnitRows(library);
}

UDE_LIBRARY(silverCLibrary, REFERENCE, registerSilverCKernels);

} // namespace ude
