// Base of pooled objects: Free hands the object back to the pool it came from.
#pragma once

#include <functional>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVX_EXPORT Recyclable {
public:
    using RecycleFunc = std::function<void(Recyclable*)>;

    virtual ~Recyclable() = default;
    // Returns the object to its pool; nothing when no pool owns it.
    virtual void Free();
    virtual void Reset() {}

    RecycleFunc recycle_func_;
};

}  // namespace vantor::qvx
