#include <cstdio>

#include "kx_qvx.h"
#include "kxtl/half.h"
#include "qvx/task/qvx_task.h"

int main() {
    std::printf("%s %04x\n", kxQVXGetVersion(), static_cast<unsigned>(kxtl::doubleToHalfBits(1.0)));
    return 0;
}
