/* The descriptors that the DSP parameter records carry: the vision
 * library's image, array and region, and the signal library's complex
 * data. An image record inside a DSP parameter record is a byte-for-byte
 * copy of kxVPImage (56 bytes). */
#ifndef KX_DSP_RECORDS_H
#define KX_DSP_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KX_VP_IMAGE_FORMAT_Y = 0,
    KX_VP_IMAGE_FORMAT_NV12 = 1,
    KX_VP_IMAGE_FORMAT_YUV444 = 6,  /* packed, one plane */
    KX_VP_IMAGE_FORMAT_YUV444P = 7,
    KX_VP_IMAGE_FORMAT_YUV420P = 8, /* three planes */
    KX_VP_IMAGE_FORMAT_NV12_Y10C8_MSB = 10,
    KX_VP_IMAGE_FORMAT_NV12_Y12C8_MSB = 11,
};

enum {
    KX_VP_IMAGE_TYPE_U8C1 = 0,
    KX_VP_IMAGE_TYPE_F64C2 = 9,
    KX_VP_IMAGE_TYPE_U16C1 = 12,
};

enum {
    KX_VP_INTER_NEAREST = 0,
    KX_VP_INTER_LINEAR = 1,
};

typedef struct kxVPImage {
    uint8_t imageFormat;
    uint8_t imageType;
    int32_t width;
    int32_t height;
    int32_t stride; /* bytes from one row of the first plane to the next */
    void* dataVirAddr;
    uint64_t dataPhyAddr;
    void* uvVirAddr;
    uint64_t uvPhyAddr;
    int32_t uvStride;
} kxVPImage;

/* A byte array; size counts what is used of memSize. */
typedef struct kxVPArray {
    uint64_t phyAddr;
    void* virAddr;
    uint32_t memSize;
    uint32_t size;
} kxVPArray;

typedef struct kxVPRoi {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} kxVPRoi;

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

#endif /* KX_DSP_RECORDS_H */
