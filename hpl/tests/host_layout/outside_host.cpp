// A host's use of a class the installed headers define outside the
// platform core's tagged namespace, derived from its task classes: made,
// reset and deleted, as a program built against those headers does. It
// keeps a canary past the object's end, as its headers size it, and says
// whether the library wrote there.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hpl/hpl_task.h"
#include "vp/codec/codec_context.h"
#include "vp/isp_op.h"

using namespace vantor::qvx;

int main() {
    constexpr size_t kCanary = 64;
    alignas(64) static unsigned char buffer[sizeof(HOST_CLASS) + kCanary];
    std::memset(buffer, 0xAB, sizeof buffer);
    auto* made = new (buffer) HOST_CLASS;
    made->Reset();
    std::destroy_at(made);
    int past = 0;
    for (size_t i = sizeof(HOST_CLASS); i < sizeof buffer; ++i) past += buffer[i] != 0xAB;
    std::printf("%s of %zu bytes: %d bytes past it written\n", HOST_CLASS_NAME, sizeof(HOST_CLASS), past);
    return past == 0 ? 0 : 1;
}
