// The nearest grid-sample samplers of f32 images: one per flag pair and coordinate type.
#include "grid/sample_image.h"

KXTL_GRID_SAMPLE_INSTANCES(GridNearest, f32)
