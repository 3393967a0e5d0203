// The layouts the signal library's classes share with a host, and hosts of
// another layout of them, which the dynamic loader refuses
// (qvx/utils/host_layouts.def, its rows of kxhpl).
#include <gtest/gtest.h>

#include "hpl/hpl_task.h"
#include "hpl/imaginary2str.h"

using namespace vantor::qvx;

#define KX_LAYOUT_ROWS_kxhpl(...) __VA_ARGS__
#define KX_LAYOUT_HEADER_ROOTS HPL_INCLUDE_DIR
#include "host_layout/rows_of_library.h"
