// Headers nearly every source of the library parses: compiled once into a
// precompiled header for the whole object library.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kxtl/context.h"
#include "kxtl/element_type.h"
#include "kxtl/half.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
