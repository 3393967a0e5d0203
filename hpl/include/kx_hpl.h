/* Signal library: the complex data descriptor of its interface. */
#ifndef KX_HPL_H
#define KX_HPL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KX_HPL_DATA_TYPE_S16 = 0,
    KX_HPL_DATA_TYPE_S32 = 1,
    KX_HPL_DATA_TYPE_F32 = 2,
};

/* imFormat 1: real and imaginary parts in two planes; 0: both interleaved
 * in the real plane. */
typedef struct kxHPLImaginaryData {
    void* realDataVirAddr;
    uint64_t realDataPhyAddr;
    void* imDataVirAddr;
    uint64_t imDataPhyAddr;
    int32_t dataType;
    int32_t imFormat;
    int32_t dimensionSize[3];
    int32_t numDimensionSize;
} kxHPLImaginaryData;

#ifdef __cplusplus
}
#endif

#endif /* KX_HPL_H */
