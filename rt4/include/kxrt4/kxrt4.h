/* The model runtime's exported interface. */
#ifndef KXRT4_H
#define KXRT4_H

#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_logger.h"
#include "kxrt4/kxrt4_mem.h"
#include "kxrt4/kxrt4_status.h"
#include "kxrt4/kxrt4_version.h"

#endif /* KXRT4_H */
