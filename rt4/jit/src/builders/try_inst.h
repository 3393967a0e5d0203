// Returns the encoder's error of a checked setter from the enclosing builder.
#pragma once

#define KX_TRY_INST(expr)              \
    do {                               \
        if (auto kx_status_ = (expr); !kx_status_) return kx_status_; \
    } while (0)
