// The mark of the process a call runs in: what a process made is told from
// what a process it was forked from made, whatever the fork (the C
// library's, a raw one, a clone without the parent's memory), and a pid
// alone tells neither (pid 1 of two namespaces, a pid used again).
#pragma once

#include <cstdint>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Never 0. A child takes a mark of its own at its first ask, above the marks
// of every process it was forked from, so that none of the marks in the
// memory it copied is its own. Takes no lock: a forked child may ask before
// anything else. Exported for the libraries over the platform core, whose
// process-wide objects are told the same way.
QVX_EXPORT uint64_t ThisProcessMark();

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
