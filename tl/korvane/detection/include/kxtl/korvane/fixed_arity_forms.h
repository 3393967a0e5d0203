#pragma once

#include "kxtl/export.h"

// One pattern for the fixed-arity forms of a kernel over a list of branch
// tensors: form N takes its N branch tensors one by one, lists copies of
// the views (storage shared) in argument order and returns the list form's
// result; its config does the same with the list form's config. Kind names
// the kernel's KXTL_KORVANE_<Kind>_ATTRIBUTES parameter list and, where the
// forms are defined, its KXTL_KORVANE_<Kind>_FORWARD argument list.

#define KXTL_KORVANE_BRANCHES_1 const ::kxtl::Tensor &b0
#define KXTL_KORVANE_BRANCHES_2 KXTL_KORVANE_BRANCHES_1, const ::kxtl::Tensor &b1
#define KXTL_KORVANE_BRANCHES_3 KXTL_KORVANE_BRANCHES_2, const ::kxtl::Tensor &b2
#define KXTL_KORVANE_BRANCHES_4 KXTL_KORVANE_BRANCHES_3, const ::kxtl::Tensor &b3
#define KXTL_KORVANE_BRANCHES_5 KXTL_KORVANE_BRANCHES_4, const ::kxtl::Tensor &b4
#define KXTL_KORVANE_BRANCH_LIST_1 b0
#define KXTL_KORVANE_BRANCH_LIST_2 KXTL_KORVANE_BRANCH_LIST_1, b1
#define KXTL_KORVANE_BRANCH_LIST_3 KXTL_KORVANE_BRANCH_LIST_2, b2
#define KXTL_KORVANE_BRANCH_LIST_4 KXTL_KORVANE_BRANCH_LIST_3, b3
#define KXTL_KORVANE_BRANCH_LIST_5 KXTL_KORVANE_BRANCH_LIST_4, b4

#define KXTL_KORVANE_BRANCH_POSITIONS_1 {0, b0}
#define KXTL_KORVANE_BRANCH_POSITIONS_2 KXTL_KORVANE_BRANCH_POSITIONS_1, {1, b1}
#define KXTL_KORVANE_BRANCH_POSITIONS_3 KXTL_KORVANE_BRANCH_POSITIONS_2, {2, b2}
#define KXTL_KORVANE_BRANCH_POSITIONS_4 KXTL_KORVANE_BRANCH_POSITIONS_3, {3, b3}
#define KXTL_KORVANE_BRANCH_POSITIONS_5 KXTL_KORVANE_BRANCH_POSITIONS_4, {4, b4}

#define KXTL_KORVANE_FIXED_ARITY_DECLARATION(Form, N, Kind)                                                     \
  KXTL_EXPORT ::kxtl::LogicalResult Form##N##Config(::kxtl::Tensor &fout, KXTL_KORVANE_BRANCHES_##N,            \
                                                    KXTL_KORVANE_##Kind##_ATTRIBUTES);                           \
  KXTL_EXPORT ::kxtl::LogicalResult Form##N(::kxtl::Tensor &fout, KXTL_KORVANE_BRANCHES_##N,                    \
                                            KXTL_KORVANE_##Kind##_ATTRIBUTES);

#define KXTL_KORVANE_FIXED_ARITY_DECLARATIONS(Form, Kind)                                                       \
  KXTL_KORVANE_FIXED_ARITY_DECLARATION(Form, 1, Kind)                                                           \
  KXTL_KORVANE_FIXED_ARITY_DECLARATION(Form, 2, Kind)                                                           \
  KXTL_KORVANE_FIXED_ARITY_DECLARATION(Form, 3, Kind)                                                           \
  KXTL_KORVANE_FIXED_ARITY_DECLARATION(Form, 4, Kind)                                                           \
  KXTL_KORVANE_FIXED_ARITY_DECLARATION(Form, 5, Kind)

#define KXTL_KORVANE_FIXED_ARITY_DEFINITION(Form, N, ListKernel, Kind)                                          \
  ::kxtl::LogicalResult Form##N##Config(::kxtl::Tensor &fout, KXTL_KORVANE_BRANCHES_##N,                        \
                                        KXTL_KORVANE_##Kind##_ATTRIBUTES) {                                      \
    return ListKernel##Config(fout, {KXTL_KORVANE_BRANCH_LIST_##N}, KXTL_KORVANE_##Kind##_FORWARD);              \
  }                                                                                                              \
  ::kxtl::LogicalResult Form##N(::kxtl::Tensor &fout, KXTL_KORVANE_BRANCHES_##N,                                \
                                KXTL_KORVANE_##Kind##_ATTRIBUTES) {                                              \
    /* Each branch refused at its own place, as the record numbers it. */                                        \
    if (::kxtl::LogicalResult refused =                                                                          \
            ::kxtl::refuseRanksNoTensorHas({{0, fout}}, {KXTL_KORVANE_BRANCH_POSITIONS_##N});                    \
        refused.failed())                                                                                        \
      return refused;                                                                                            \
    return ListKernel(fout, {KXTL_KORVANE_BRANCH_LIST_##N}, KXTL_KORVANE_##Kind##_FORWARD);                      \
  }

#define KXTL_KORVANE_FIXED_ARITY_DEFINITIONS(Form, ListKernel, Kind)                                            \
  KXTL_KORVANE_FIXED_ARITY_DEFINITION(Form, 1, ListKernel, Kind)                                                \
  KXTL_KORVANE_FIXED_ARITY_DEFINITION(Form, 2, ListKernel, Kind)                                                \
  KXTL_KORVANE_FIXED_ARITY_DEFINITION(Form, 3, ListKernel, Kind)                                                \
  KXTL_KORVANE_FIXED_ARITY_DEFINITION(Form, 4, ListKernel, Kind)                                                \
  KXTL_KORVANE_FIXED_ARITY_DEFINITION(Form, 5, ListKernel, Kind)
