/* Loaded-model object model of libkxrt4: models and headers, graph groups,
 * graphs, nodes, variables, memspaces, buffers, logical devices, types,
 * values and descriptions, with their exported query functions. */
#ifndef KXRT4_MODEL_H
#define KXRT4_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "kxrt4/kxrt4_mem.h"
#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pointer and a length with no element type: data has to be cast to suit the function that
   filled it, and the compiler cannot check that cast. */
typedef struct Kxrt4Array {
    const void* data;
    uint64_t len;
} Kxrt4Array;

/* Numbering starts at 1, so a zeroed int32_t matches no usage. The values 1 to 4 and 6 line up
   with those of Kxrt4VariableUsage. */
typedef enum Kxrt4MemspaceUsage {
    KXRT4_MEMSPACE_USAGE_GRAPH_INPUT = 1,
    KXRT4_MEMSPACE_USAGE_GRAPH_OUTPUT = 2,
    KXRT4_MEMSPACE_USAGE_CONSTANT = 3,
    KXRT4_MEMSPACE_USAGE_TEMPORARY = 4,
    KXRT4_MEMSPACE_USAGE_INTERMEDIATE = 5,
    KXRT4_MEMSPACE_USAGE_NODE_CACHE = 6,
    KXRT4_MEMSPACE_USAGE_INTERNAL = 7,
} Kxrt4MemspaceUsage;

typedef enum Kxrt4MemspaceLocation {
    KXRT4_MEMSPACE_LOCATION_DDR = 1,
    KXRT4_MEMSPACE_LOCATION_L1M = 2,
    KXRT4_MEMSPACE_LOCATION_L2M = 3,
} Kxrt4MemspaceLocation;

/* The create function takes a category as uint32_t while the getter writes an int32_t; the values
   1 to 3 read the same in both. */
typedef enum Kxrt4DeviceCategory {
    KXRT4_DEVICE_CATEGORY_NMU = 1,
    KXRT4_DEVICE_CATEGORY_CPU = 2,
    KXRT4_DEVICE_CATEGORY_DSP = 3,
} Kxrt4DeviceCategory;

/* The gap at 5 is deliberate to keep: the numbers match Kxrt4MemspaceUsage, where 5 is
   intermediate, so node cache is 6 in both. Renumbering would break that match and the values
   already compiled into callers. */
typedef enum Kxrt4VariableUsage {
    KXRT4_VARIABLE_USAGE_INPUT = 1,
    KXRT4_VARIABLE_USAGE_OUTPUT = 2,
    KXRT4_VARIABLE_USAGE_CONSTANT = 3,
    KXRT4_VARIABLE_USAGE_TEMPORARY = 4,
    KXRT4_VARIABLE_USAGE_NODE_CACHE = 6,
} Kxrt4VariableUsage;

/* Clean writes cached data back to memory, invalidate drops the cached copy. NONE is 1, not 0, so
   a plain truth test on the value would mistake it for an action. */
typedef enum Kxrt4CacheAction {
    KXRT4_CACHE_ACTION_NONE = 1,
    KXRT4_CACHE_ACTION_INVALIDATE = 2,
    KXRT4_CACHE_ACTION_CLEAN = 3,
    KXRT4_CACHE_ACTION_CLEAN_INVALIDATE = 4,
    KXRT4_CACHE_ACTION_DEPEND_ON_EXTERNAL_DATA_FLOW = 5,
} Kxrt4CacheAction;

typedef enum Kxrt4GraphGroupClassification {
    KXRT4_GRAPH_GROUP_CLASSIFICATION_BATCH = 1,
    KXRT4_GRAPH_GROUP_CLASSIFICATION_SINGLE = 2,
} Kxrt4GraphGroupClassification;

/* Decides how the bytes of a description are to be read: binary data may contain zero bytes, so
   its end comes from the length and not from a terminator. */
typedef enum Kxrt4DescriptionCategory {
    KXRT4_DESCRIPTION_CATEGORY_STRING = 1,
    KXRT4_DESCRIPTION_CATEGORY_BINARY = 2,
} Kxrt4DescriptionCategory;

/* A variable reports a single one of these, so the Y and UV parts of an image are told apart as 4
   and 5 rather than by a combined value. */
typedef enum Kxrt4InputSemantic {
    KXRT4_INPUT_SEMANTIC_NORMAL = 1,
    KXRT4_INPUT_SEMANTIC_PYRAMID = 2,
    KXRT4_INPUT_SEMANTIC_RESIZER = 3,
    KXRT4_INPUT_SEMANTIC_IMAGE_Y = 4,
    KXRT4_INPUT_SEMANTIC_IMAGE_UV = 5,
    KXRT4_INPUT_SEMANTIC_IMAGE_ROI = 6,
} Kxrt4InputSemantic;

/* Unlike the cache actions and quantization methods, this enum has no NONE member, so neither
   value can stand for a variable that no such operator defines. */
typedef enum Kxrt4SpecialOperator {
    KXRT4_SPECIAL_OPERATOR_TUPLE_PACK = 1,
    KXRT4_SPECIAL_OPERATOR_TUPLE_UNPACK = 2,
} Kxrt4SpecialOperator;

typedef enum Kxrt4QuantizationMethod {
    KXRT4_QUANTIZATION_METHOD_NONE = 1,
    KXRT4_QUANTIZATION_METHOD_DEFAULT = 2,
} Kxrt4QuantizationMethod;

/* With run-length encoding the stored size depends on the content, so it cannot be worked out from
   the dimensions and element size alone. */
typedef enum Kxrt4TensorEncoding {
    KXRT4_TENSOR_ENCODING_DEFAULT = 1,
    KXRT4_TENSOR_ENCODING_RLE = 2,
} Kxrt4TensorEncoding;

/* For the scalar tags, tag >> 16 is the element's size in bytes: F32 is 0x40003 and gives 4, SI64
   is 0x80105 and gives 8. The tags 0x10000 to 0x10004 are not scalars, and their upper half of 1
   is no size. */
typedef enum Kxrt4TypeTag {
    KXRT4_TYPE_TAG_TENSOR = 0x10000,
    KXRT4_TYPE_TAG_TUPLE = 0x10001,
    KXRT4_TYPE_TAG_MEMORY = 0x10002,
    KXRT4_TYPE_TAG_ARRAY = 0x10003,
    KXRT4_TYPE_TAG_STRING = 0x10004,
    /* Two 4-bit values share one byte, so the upper half of 1 is the size of the pair, not of a
       single value. */
    KXRT4_TYPE_TAG_SI4X2 = 0x10101,
    KXRT4_TYPE_TAG_SI8 = 0x10102,
    KXRT4_TYPE_TAG_UI8 = 0x10201,
    KXRT4_TYPE_TAG_BOOL = 0x10205,
    KXRT4_TYPE_TAG_F16 = 0x20002,
    KXRT4_TYPE_TAG_VPU_BF16 = 0x20005,
    KXRT4_TYPE_TAG_SI16 = 0x20103,
    KXRT4_TYPE_TAG_UI16 = 0x20202,
    KXRT4_TYPE_TAG_F32 = 0x40003,
    KXRT4_TYPE_TAG_VPU_F32 = 0x40006,
    KXRT4_TYPE_TAG_SI32 = 0x40104,
    /* Its low 16 bits, 0x0105, equal those of SI64 (0x80105), so tags must be compared whole and
       never by the low half alone. */
    KXRT4_TYPE_TAG_SI32_BIG_ENDIAN = 0x40105,
    KXRT4_TYPE_TAG_UI32 = 0x40203,
    KXRT4_TYPE_TAG_F64 = 0x80004,
    KXRT4_TYPE_TAG_SI64 = 0x80105,
    KXRT4_TYPE_TAG_UI64 = 0x80204,
} Kxrt4TypeTag;

/* Eight byte counts, in this order. */
typedef struct Kxrt4GraphMemoryRequirements {
    /* The caller provides this struct and the query is given no size, so adding a field would make
       the library write past the end of a struct built with the old layout. Eight fields of 8
       bytes make 64. */
    uint64_t min_memory_requirement;
    uint64_t static_memory;
    uint64_t dynamic_memory;
    uint64_t input_memory;
    uint64_t output_memory;
    uint64_t temporary_memory;
    uint64_t intermediate_memory;
    uint64_t l2m_memory;
} Kxrt4GraphMemoryRequirements;

/* 60 bytes, packed as the interface lays it out. */
typedef struct __attribute__((packed, aligned(4))) Kxrt4DefaultQuantizationInfo {
    /* With 8-byte pointers, the four pointers and counts take 32 bytes and the three int32_t
       fields 12, which leaves 16 of the 60 bytes for this handle. */
    Kxrt4ObjectHandle element_type;
    /* Alignment is only 4, so in an array every second element starts off an 8-byte boundary. Read
       the pointers and counts through the struct; a plain uint64_t pointer to such a field may be
       misaligned. */
    const float* scales;
    uint64_t num_scales;
    const int32_t* zero_points;
    uint64_t num_zero_points;
    /* Without packing, 8-byte alignment would pad the 60 bytes to 64 after the last of these three
       fields, and the two sides would disagree on the size. */
    int32_t channel_axis;
    int32_t range_min;
    int32_t range_max;
} Kxrt4DefaultQuantizationInfo;

typedef struct Kxrt4BatchRange {
    uint64_t begin;
    uint64_t end;
} Kxrt4BatchRange;

/* ---- function tables ---- */
typedef struct Kxrt4GraphIapi {
    /* Compiled callers reach a table entry by its offset, not its name. Keep the order and the
       signatures in all these tables, since a swapped pair would still link but call the wrong
       function. */
    Kxrt4Status (*memory_requirements)(Kxrt4ObjectHandle graph, Kxrt4GraphMemoryRequirements* out);
    Kxrt4Status (*internal_name)(Kxrt4ObjectHandle graph, const char** out);
} Kxrt4GraphIapi;

typedef struct Kxrt4NodeIapi {
    Kxrt4Status (*hardware_perf_memspace)(Kxrt4ObjectHandle node, Kxrt4ObjectHandle* out);
    Kxrt4Status (*parent_graph_id)(Kxrt4ObjectHandle node, uint64_t* out);
    /* Has the same purpose as the first entry but takes an index. It sits last, which leaves the
       offsets of the two entries before it alone. */
    Kxrt4Status (*hardware_perf_memspace_by_index)(Kxrt4ObjectHandle node, uint64_t index,
                                                   Kxrt4ObjectHandle* out);
} Kxrt4NodeIapi;

typedef struct Kxrt4LogicalDeviceIapi {
    /* The core index is signed here and in kxrt4LogicalDeviceGetCoreIndex, so a negative value
       passes through both without conversion. */
    Kxrt4Status (*create)(uint32_t category, int32_t core_index, Kxrt4ObjectHandle* out);
    /* Takes the address of the handle, as the destroy functions do, so the callee can change the
       caller's variable. Pass the variable itself, not a copy, or other copies may go on naming a
       released object. */
    Kxrt4Status (*release)(Kxrt4ObjectHandle* device);
} Kxrt4LogicalDeviceIapi;

typedef struct Kxrt4DescriptionIapi {
    /* No size is passed, so the text must end in a zero byte, and a zero inside it would end it
       early. */
    Kxrt4Status (*create_string)(const char* text, Kxrt4ObjectHandle* out);
    /* The explicit size allows zero bytes in the data; size must not exceed what data points to. */
    Kxrt4Status (*create_binary)(const void* data, uint64_t size, Kxrt4ObjectHandle* out);
    Kxrt4Status (*destroy)(Kxrt4ObjectHandle* description);
} Kxrt4DescriptionIapi;

typedef struct Kxrt4TypeIapi {
    /* The largest tag, 0x80204, fits easily in the signed 32-bit parameter, which has the same
       type that kxrt4TypeGetTag writes. */
    Kxrt4Status (*type_for_tag)(int32_t tag, Kxrt4ObjectHandle* out);
} Kxrt4TypeIapi;

/* The tables are exported data, not functions: a caller binds to the object itself and reads the
   pointers from it, and const forbids replacing an entry. */
KXRT4_API extern const Kxrt4GraphIapi KXRT4_GRAPH_IAPI;
KXRT4_API extern const Kxrt4NodeIapi KXRT4_NODE_IAPI;
KXRT4_API extern const Kxrt4LogicalDeviceIapi KXRT4_LOGICAL_DEVICE_IAPI;
KXRT4_API extern const Kxrt4DescriptionIapi KXRT4_DESCRIPTION_IAPI;
KXRT4_API extern const Kxrt4TypeIapi KXRT4_TYPE_IAPI;

/* ---- model and model header ---- */
KXRT4_API Kxrt4Status kxrt4KxmGetToolkitVersion(Kxrt4ObjectHandle kxm, Kxrt4ObjectHandle* out);
/* The functions return only a status and deliver the result through out, so check the status
   before using out. */
KXRT4_API Kxrt4Status kxrt4KxmGetNmuMarch(Kxrt4ObjectHandle kxm, int32_t* out);
KXRT4_API Kxrt4Status kxrt4KxmGetNmuMarchName(Kxrt4ObjectHandle kxm, const char** out);
KXRT4_API Kxrt4Status kxrt4KxmGetDescription(Kxrt4ObjectHandle kxm, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmGetNumGraphs(Kxrt4ObjectHandle kxm, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4KxmGetGraphNames(Kxrt4ObjectHandle kxm, Kxrt4Array* out);
/* Graphs, nodes, variables and the rest share one handle type, so the compiler accepts a handle of
   the wrong kind. The parameter name is the only sign of which kind a function expects. */
KXRT4_API Kxrt4Status kxrt4KxmGetGraph(Kxrt4ObjectHandle kxm, uint64_t index, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmGetGraphByName(Kxrt4ObjectHandle kxm, const char* name,
                                             Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmGetNumGraphGroups(Kxrt4ObjectHandle kxm, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4KxmGetGraphGroupNames(Kxrt4ObjectHandle kxm, Kxrt4Array* out);
KXRT4_API Kxrt4Status kxrt4KxmGetGraphGroup(Kxrt4ObjectHandle kxm, uint64_t index,
                                            Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmGetGraphGroupByName(Kxrt4ObjectHandle kxm, const char* name,
                                                  Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmHeaderGetToolkitVersion(Kxrt4ObjectHandle header, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmHeaderGetNmuMarch(Kxrt4ObjectHandle header, int32_t* out);
KXRT4_API Kxrt4Status kxrt4KxmHeaderGetNmuMarchName(Kxrt4ObjectHandle header, const char** out);
/* The text comes as a pointer to const, and no function here frees it, so treat it as borrowed and
   copy it if it must outlive the header. */
KXRT4_API Kxrt4Status kxrt4KxmHeaderGetBuildId(Kxrt4ObjectHandle header, const char** out);
/* A header handle has its own destroy function, while none is declared here for a model handle;
   the two must not be mixed up, though their types are the same. */
KXRT4_API Kxrt4Status kxrt4KxmHeaderDestroy(Kxrt4ObjectHandle* header);

/* ---- graph groups and graphs ---- */
KXRT4_API Kxrt4Status kxrt4GraphGetName(Kxrt4ObjectHandle graph, const char** out);
KXRT4_API Kxrt4Status kxrt4GraphGetToolkitVersion(Kxrt4ObjectHandle graph, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGetDescription(Kxrt4ObjectHandle graph, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNumNodes(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNode(Kxrt4ObjectHandle graph, uint64_t index, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNumMemspaces(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGetMemspace(Kxrt4ObjectHandle graph, uint64_t index,
                                            Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNumInputVariables(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGetInputVariable(Kxrt4ObjectHandle graph, uint64_t index,
                                                 Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNumOutputVariables(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGetOutputVariable(Kxrt4ObjectHandle graph, uint64_t index,
                                                  Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNumBatches(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGetId(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGetNumCores(Kxrt4ObjectHandle graph, uint64_t* out);
/* A count of its own beside kxrt4GraphGetNumCores; do not assume that the two are equal. */
KXRT4_API Kxrt4Status kxrt4GraphGetNumCompileCores(Kxrt4ObjectHandle graph, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4GraphGroupGetNumGraphs(Kxrt4ObjectHandle group, uint64_t* out);
/* The index counts within the group, so it is not interchangeable with the index that
   kxrt4KxmGetGraph takes for the whole model. */
KXRT4_API Kxrt4Status kxrt4GraphGroupGetGraph(Kxrt4ObjectHandle group, uint64_t index,
                                              Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4GraphGroupGetName(Kxrt4ObjectHandle group, const char** out);
KXRT4_API Kxrt4Status kxrt4GraphGroupGetClassification(Kxrt4ObjectHandle group, int32_t* out);

/* ---- memspaces, buffers, logical devices, dynamic information ---- */
KXRT4_API Kxrt4Status kxrt4MemspaceGetName(Kxrt4ObjectHandle memspace, const char** out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetUsage(Kxrt4ObjectHandle memspace, int32_t* out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetAlignment(Kxrt4ObjectHandle memspace, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetSize(Kxrt4ObjectHandle memspace, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetConstantBuffer(Kxrt4ObjectHandle memspace, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetLocation(Kxrt4ObjectHandle memspace, int32_t* out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetNumLogicalDevices(Kxrt4ObjectHandle memspace, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4MemspaceGetLogicalDevice(Kxrt4ObjectHandle memspace, uint64_t index,
                                                    Kxrt4ObjectHandle* out);
/* The address is a plain uint64_t, so a host pointer needs a cast. With no size argument, only the
   memspace can supply one. */
KXRT4_API Kxrt4Status kxrt4BufferCreate(Kxrt4ObjectHandle memspace, uint64_t address,
                                        Kxrt4ObjectHandle* out);
/* C linkage allows no overloads, so the form with an explicit size needs its own name. */
KXRT4_API Kxrt4Status kxrt4BufferCreateWithSize(Kxrt4ObjectHandle memspace, uint64_t address,
                                                uint64_t size, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4BufferDestroy(Kxrt4ObjectHandle* buffer);
KXRT4_API Kxrt4Status kxrt4BufferGetAddress(Kxrt4ObjectHandle buffer, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4BufferGetSize(Kxrt4ObjectHandle buffer, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4BufferGetMemspace(Kxrt4ObjectHandle buffer, Kxrt4ObjectHandle* out);
/* The pointer must cover count entries; they are passed as const, so the call is not meant to
   change them. */
KXRT4_API Kxrt4Status kxrt4BufferAddMapInfoNmu(Kxrt4ObjectHandle buffer, const Kxrt4NmuMapInfo* infos,
                                               uint64_t count);
KXRT4_API Kxrt4Status kxrt4LogicalDeviceGetCategory(Kxrt4ObjectHandle device, int32_t* out);
KXRT4_API Kxrt4Status kxrt4LogicalDeviceGetCoreIndex(Kxrt4ObjectHandle device, int32_t* out);
KXRT4_API Kxrt4Status kxrt4DynamicInfoGetMemspace(Kxrt4ObjectHandle info, Kxrt4ObjectHandle* out);
/* An offset alone is no address: it has to be combined with the memspace that
   kxrt4DynamicInfoGetMemspace gives. Shape and stride have separate offsets. */
KXRT4_API Kxrt4Status kxrt4DynamicInfoGetShapeOffset(Kxrt4ObjectHandle info, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4DynamicInfoGetStrideOffset(Kxrt4ObjectHandle info, uint64_t* out);

/* ---- descriptions ---- */
KXRT4_API Kxrt4Status kxrt4DescriptionGetData(Kxrt4ObjectHandle description, Kxrt4Array* out);
/* Ask for the category before treating the data as text. */
KXRT4_API Kxrt4Status kxrt4DescriptionGetCategory(Kxrt4ObjectHandle description, int32_t* out);

/* ---- nodes ---- */
KXRT4_API Kxrt4Status kxrt4NodeGetName(Kxrt4ObjectHandle node, const char** out);
KXRT4_API Kxrt4Status kxrt4NodeGetOperationName(Kxrt4ObjectHandle node, const char** out);
KXRT4_API Kxrt4Status kxrt4NodeGetEstimatedLatencyMicros(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetNumAncestors(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetAncestor(Kxrt4ObjectHandle node, uint64_t index, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4NodeGetNumCores(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetPseudoTag(Kxrt4ObjectHandle node, int32_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetDeviceCategory(Kxrt4ObjectHandle node, int32_t* out);
/* Input, output, parameter and general variables are four lists with their own counts, so an index
   from one must not be used in another. */
KXRT4_API Kxrt4Status kxrt4NodeGetNumInputVariables(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetInputVariable(Kxrt4ObjectHandle node, uint64_t index,
                                                Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4NodeGetNumOutputVariables(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetOutputVariable(Kxrt4ObjectHandle node, uint64_t index,
                                                 Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4NodeGetNumVariables(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetVariable(Kxrt4ObjectHandle node, uint64_t index, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4NodeGetNumParameterVariables(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetParameterVariable(Kxrt4ObjectHandle node, uint64_t index,
                                                    Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4NodeGetNumMemspaces(Kxrt4ObjectHandle node, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetMemspace(Kxrt4ObjectHandle node, uint64_t index, Kxrt4ObjectHandle* out);
/* Needs the node as well as the variable, because usage is relative: the output of one node can be
   the input of the next. */
KXRT4_API Kxrt4Status kxrt4NodeGetVariableUsage(Kxrt4ObjectHandle node, Kxrt4ObjectHandle variable,
                                                int32_t* out);
/* Before and after are separate queries because the work can differ: a device's input may need a
   clean first, and its output an invalidate afterwards. */
KXRT4_API Kxrt4Status kxrt4NodeGetVariableCacheActionBefore(Kxrt4ObjectHandle node,
                                                            Kxrt4ObjectHandle variable, int32_t* out);
KXRT4_API Kxrt4Status kxrt4NodeGetVariableCacheActionAfter(Kxrt4ObjectHandle node,
                                                           Kxrt4ObjectHandle variable, int32_t* out);

/* ---- types ---- */
KXRT4_API Kxrt4Status kxrt4TypeGetTag(Kxrt4ObjectHandle type, int32_t* out);
KXRT4_API Kxrt4Status kxrt4TypeGetQuantizationMethod(Kxrt4ObjectHandle type, int32_t* out);
/* Goes with the DEFAULT method, so query the method first. The struct is the caller's and must
   have the packed layout above. */
KXRT4_API Kxrt4Status kxrt4TypeGetDefaultQuantizationInfo(Kxrt4ObjectHandle type,
                                                          Kxrt4DefaultQuantizationInfo* out);
KXRT4_API Kxrt4Status kxrt4TypeGetTensorElementType(Kxrt4ObjectHandle type, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4TypeGetTensorEncoding(Kxrt4ObjectHandle type, int32_t* out);
KXRT4_API Kxrt4Status kxrt4TypeGetTensorDims(Kxrt4ObjectHandle type, Kxrt4Array* out);
KXRT4_API Kxrt4Status kxrt4TypeGetTensorStrides(Kxrt4ObjectHandle type, Kxrt4Array* out);
KXRT4_API Kxrt4Status kxrt4TypeGetElementType(Kxrt4ObjectHandle type, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4TypeGetArrayNumElements(Kxrt4ObjectHandle type, uint64_t* out);

/* ---- variables ---- */
KXRT4_API Kxrt4Status kxrt4VariableGetName(Kxrt4ObjectHandle variable, const char** out);
KXRT4_API Kxrt4Status kxrt4VariableGetDescription(Kxrt4ObjectHandle variable, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4VariableGetType(Kxrt4ObjectHandle variable, Kxrt4ObjectHandle* out);
/* A tuple's children are given as variable handles too, so nested tuples can be walked with the
   same two calls. */
KXRT4_API Kxrt4Status kxrt4VariableGetTupleNumChildren(Kxrt4ObjectHandle variable, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4VariableGetTupleChild(Kxrt4ObjectHandle variable, uint64_t index,
                                                 Kxrt4ObjectHandle* out);
/* Writes a single byte. Passing the address of a wider integer would leave its other bytes as they
   were. */
KXRT4_API Kxrt4Status kxrt4VariableIsConstant(Kxrt4ObjectHandle variable, uint8_t* out);
KXRT4_API Kxrt4Status kxrt4VariableGetMemspace(Kxrt4ObjectHandle variable, Kxrt4ObjectHandle* out);
/* Relative to the memspace: with a buffer for it at 0x1000 and an offset of 0x40, the variable
   starts at 0x1040. */
KXRT4_API Kxrt4Status kxrt4VariableGetOffsetInMemspace(Kxrt4ObjectHandle variable, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4VariableGetInputSemantic(Kxrt4ObjectHandle variable, int32_t* out);
KXRT4_API Kxrt4Status kxrt4VariableGetResizerDestDims(Kxrt4ObjectHandle variable, Kxrt4Array* out);
KXRT4_API Kxrt4Status kxrt4VariableGetDefiningSpecialOperator(Kxrt4ObjectHandle variable, int32_t* out);
KXRT4_API Kxrt4Status kxrt4VariableGetMaximumSize(Kxrt4ObjectHandle variable, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4VariableGetTensorDynamicInfo(Kxrt4ObjectHandle variable, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4VariableGetBatchRange(Kxrt4ObjectHandle variable, Kxrt4BatchRange* out);
KXRT4_API Kxrt4Status kxrt4VariableGetBatchStride(Kxrt4ObjectHandle variable, uint64_t* out);
/* The void pointer carries neither type nor size, so the caller must know what will be stored and
   provide room for it. */
KXRT4_API Kxrt4Status kxrt4VariableGetConstValue(Kxrt4ObjectHandle variable, void* out);

/* ---- values and value builder ---- */
KXRT4_API Kxrt4Status kxrt4ValueBuilderCreate(Kxrt4ObjectHandle variable, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4ValueBuilderSetBuffer(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle buffer);
KXRT4_API Kxrt4Status kxrt4ValueBuilderSetTupleSubValue(Kxrt4ObjectHandle builder, uint64_t index,
                                                        Kxrt4ObjectHandle value);
KXRT4_API Kxrt4Status kxrt4ValueBuilderSetSubValue(Kxrt4ObjectHandle builder, uint64_t index,
                                                   Kxrt4ObjectHandle value);
/* Dimensions and strides are set by separate calls, each with its own count, so the caller has to
   keep the two consistent. */
KXRT4_API Kxrt4Status kxrt4ValueBuilderSetTensorDims(Kxrt4ObjectHandle builder, const int64_t* dims,
                                                     uint64_t count);
KXRT4_API Kxrt4Status kxrt4ValueBuilderSetTensorStrides(Kxrt4ObjectHandle builder, const int64_t* strides,
                                                        uint64_t count);
/* Takes the builder by address, unlike the setters, so it can change the caller's handle. No
   separate destroy function for a builder is declared here. */
KXRT4_API Kxrt4Status kxrt4ValueBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4ValueGetBuffer(Kxrt4ObjectHandle value, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4ValueGetNumSubValues(Kxrt4ObjectHandle value, uint64_t* out);
KXRT4_API Kxrt4Status kxrt4ValueGetSubValue(Kxrt4ObjectHandle value, uint64_t index, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4ValueGetTensorDims(Kxrt4ObjectHandle value, Kxrt4Array* out);
KXRT4_API Kxrt4Status kxrt4ValueGetTensorStrides(Kxrt4ObjectHandle value, Kxrt4Array* out);
/* Pass the address of the variable that holds the handle; any copies of the handle must not be
   used afterwards. */
KXRT4_API Kxrt4Status kxrt4ValueDestroy(Kxrt4ObjectHandle* value);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_MODEL_H */
