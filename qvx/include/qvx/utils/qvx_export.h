// Symbol visibility of the platform core's exported classes and functions,
// and the layout tag their namespace carries.
#pragma once

#include "qvx/utils/qvx_layout.h"

#define QVX_EXPORT __attribute__((visibility("default")))
