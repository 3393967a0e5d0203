// A host's use of a polymorphic class of another library of the runtime
// (HOST_CLASS), as a program built against the installed headers makes
// one: made, reset and destroyed where it can make one (its headers' size,
// with a canary past its end, which says whether the library wrote there),
// otherwise its destructor named, whose code (or its bases') lives in the
// library. Every name is bound as the program starts (-z now).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>

#if __has_include("vp/kx_vp_task.h")
#include "vp/codec/codec_context.h"
#include "vp/codec/codec_op.h"
#include "vp/context_task.h"
#include "vp/isp_context.h"
#include "vp/isp_op.h"
#include "vp/kx_vp_task.h"
#include "vp/pyramid_op.h"
#include "vp/remap_op.h"
#include "vp/stitch_op.h"
#endif
#if __has_include("hpl/hpl_task.h")
#include "hpl/hpl_task.h"
#endif
#include "dspop/dsp_op.h"
#include "dspop/dsp_op_table.h"
#include "dspop/dsp_relay_task.h"

using namespace vantor::qvx;

template <typename T>
int Use() {
    if constexpr (std::is_default_constructible_v<T> && std::is_destructible_v<T> &&
                  requires(T& made) { made.Reset(); }) {
        constexpr size_t kCanary = 64;
        alignas(64) static unsigned char buffer[sizeof(T) + kCanary];
        std::memset(buffer, 0xAB, sizeof buffer);
        auto* made = new (buffer) T;
        made->Reset();
        std::destroy_at(made);
        int past = 0;
        for (size_t i = sizeof(T); i < sizeof buffer; ++i) past += buffer[i] != 0xAB;
        std::printf("%s of %zu bytes: %d bytes past it written\n", HOST_CLASS_NAME, sizeof(T), past);
        return past == 0 ? 0 : 1;
    } else {
        static void (*const destroy)(T*) = [](T* made) { made->T::~T(); };
        std::printf("%s: %s, %p\n", HOST_CLASS_NAME, typeid(T).name(), reinterpret_cast<void*>(destroy));
        return 0;
    }
}

int main() { return Use<HOST_CLASS>(); }
