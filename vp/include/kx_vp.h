/* Vision library: the image, array and region descriptors its interface
 * takes, declared with the other records of the DSP ops. */
#ifndef KX_VP_H
#define KX_VP_H

#include "kx_dsp_records.h"

#endif /* KX_VP_H */
