// The bilinear warp samplers of f16 images: one per flag pair and coordinate type.
#include "grid/sample_image.h"

KXTL_WARP_SAMPLE_INSTANCES(WarpBilinear, f16)
