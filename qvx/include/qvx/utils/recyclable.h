// Base of pooled objects: Free hands the object back to the pool it came from.
#pragma once

#include <functional>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT Recyclable {
public:
    using RecycleFunc = std::function<void(Recyclable*)>;

    virtual ~Recyclable() = default;
    // Returns the object to its pool; nothing when no pool owns it.
    virtual void Free();
    // Whether Free hands the object back to a pool, which keeps it: one
    // that is not is its program's own, to reuse or destroy once released.
    virtual bool KeptByAPool() const { return static_cast<bool>(recycle_func_); }
    virtual void Reset() {}

    RecycleFunc recycle_func_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
