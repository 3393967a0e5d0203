// A count of the global operator new calls of the benchmark program.
#pragma once

#include <cstddef>

size_t AllocationCount();
