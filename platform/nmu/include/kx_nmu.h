/* Stand-in of the NMU driver library (libnmu.so.2).
 *
 * Device memory is anonymous, page-aligned host memory; every NMU core sees a
 * block under its own device address (non-zero, below 2^36). No firmware runs:
 * tasks are only recorded. The kx_nmu_test_* functions let tests inspect the
 * driver and inject the faults that callers must handle. */
#ifndef KX_NMU_H
#define KX_NMU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_NMU_API __attribute__((visibility("default")))

/* Driver result codes: 0 is success, failures are negative. */
enum {
    KX_NMU_OK = 0,
    KX_NMU_ERR_NO_CORE = -1,
    KX_NMU_ERR_INVAL = -2,
    KX_NMU_ERR_NO_MEMORY = -3,
    KX_NMU_ERR_TIMEOUT = -4,
    KX_NMU_ERR_NO_DATA = -5,
    KX_NMU_ERR_NO_GROUP = -6,
    KX_NMU_ERR_NOT_SUPPORTED = -7,
    KX_NMU_ERR_NO_PERM = -8,
    KX_NMU_ERR_BUSY = -9,
    KX_NMU_ERR_CANCEL = -10,
    KX_NMU_ERR_UNKNOWN = -11,
    KX_NMU_ERR_IOCTL = -12,
};
typedef int32_t kx_nmu_err_t;

/* Cache operations of kx_nmu_mem_cache_flush. */
enum { KX_NMU_CACHE_INVALIDATE = 1, KX_NMU_CACHE_CLEAN = 2 };

/* The driver supports at most this many cores. */
#define KX_NMU_MAX_CORES 4

typedef void* kx_nmu_task_t;
typedef void* kx_nmu_bufcnt_t;

/* Pre-process callback of a task: called with the core that will run it. */
typedef int (*kx_nmu_task_pre_process_cb_t)(kx_nmu_task_t task, uint32_t core, void* user_data);
/* Done callback of a task: called with the task's final status. */
typedef int (*kx_nmu_task_done_cb_t)(kx_nmu_task_t task, int32_t status, void* user_data);

/* One row of the per-core address table (32 bytes). */
typedef struct kx_nmu_map_iova_info {
    uint32_t core_index;
    uint32_t padding;
    uint64_t buffer;      /* the described buffer address, 0 when an address below is 0 */
    uint64_t host_iova;   /* host-side I/O address of the buffer for the core */
    uint64_t device_iova; /* address under which the core sees the buffer */
} kx_nmu_map_iova_info_t;

/* ---- cores ---- */
KX_NMU_API uint32_t kx_nmu_core_num(void);

/* An opened core, for callers that watch the cores' state. */
typedef void* kx_nmu_core_t;
/* Opens the one core that `mask` selects (bit i for core i); `flags` must be
 * 0. Fills `handle` and returns 0, or a failure code. */
KX_NMU_API int kx_nmu_core_open(kx_nmu_core_t* handle, uint32_t mask, uint32_t flags);
KX_NMU_API int kx_nmu_core_close(kx_nmu_core_t handle);
/* The capability value of a core, addressed by number: below 64 while the
 * core is running a task, 64 or more while it is idle. */
KX_NMU_API int kx_nmu_core_cap(uint32_t core, uint32_t* value);

/* ---- device memory ---- */
KX_NMU_API void* kx_nmu_mem_alloc_with_label(uint64_t size, uint32_t flags, const char* label);
KX_NMU_API int kx_nmu_mem_free(void* addr);
KX_NMU_API int kx_nmu_mem_cache_flush(void* addr, uint64_t size, uint32_t operation);
/* Maps a block for every core (blocks are mapped when allocated: a check only). */
KX_NMU_API int kx_nmu_map(void* addr, uint64_t size);

/* ---- tasks ---- */
KX_NMU_API int kx_nmu_task_alloc(kx_nmu_task_t* task, int32_t arg);
KX_NMU_API int kx_nmu_task_free(kx_nmu_task_t task);
KX_NMU_API int kx_nmu_task_config(kx_nmu_task_t task, const void* config, int32_t mode);

/* ---- entry points of newer drivers (absent from the variant built without
 * them; callers look them up by name) ---- */
KX_NMU_API uint64_t kx_nmu_mem_device_iova(void* addr, uint32_t core);
KX_NMU_API uint64_t kx_nmu_mem_host_iova(void* addr, uint32_t core);
KX_NMU_API int kx_nmu_get_map_iova_info(void* addr, const uint32_t* cores, uint32_t num_cores,
                                        kx_nmu_map_iova_info_t* items, uint32_t* count);
KX_NMU_API int kx_nmu_core_phy_idx(uint32_t logical_index);
KX_NMU_API int kx_nmu_task_pt_config(kx_nmu_task_t task, const void* config, int32_t arg);
KX_NMU_API int kx_nmu_task_set_pre_process_cb(kx_nmu_task_t task, kx_nmu_task_pre_process_cb_t cb,
                                              void* user_data);
KX_NMU_API int kx_nmu_core_alloc_bufcnt(uint32_t core, kx_nmu_bufcnt_t* bufcnt);
KX_NMU_API int kx_nmu_core_free_bufcnt(kx_nmu_bufcnt_t bufcnt);
KX_NMU_API int kx_nmu_core_bufcnt_update(kx_nmu_bufcnt_t bufcnt, int32_t change);
KX_NMU_API int kx_nmu_core_bufcnt_get(kx_nmu_bufcnt_t bufcnt, uint16_t* value);
KX_NMU_API int kx_nmu_core_bufcnt_index(kx_nmu_bufcnt_t bufcnt, uint32_t* core, uint32_t* index);
KX_NMU_API int kx_nmu_task_bind_core(kx_nmu_task_t task, uint32_t core);
KX_NMU_API int kx_nmu_core_lock(uint32_t core);
KX_NMU_API int kx_nmu_core_unlock(uint32_t core);
KX_NMU_API int kx_nmu_map_iova_info(void* addr, uint32_t core, uint64_t* host_iova,
                                    uint64_t* device_iova);

/* ---- test controls ---- */
enum kx_nmu_test_op {
    KX_NMU_TEST_OP_MEM_ALLOC = 0,
    KX_NMU_TEST_OP_MAP_IOVA_INFO,
    KX_NMU_TEST_OP_BUFCNT_ALLOC,
    KX_NMU_TEST_OP_BUFCNT_FREE,
    KX_NMU_TEST_OP_BUFCNT_UPDATE,
    KX_NMU_TEST_OP_BUFCNT_GET,
    KX_NMU_TEST_OP_BUFCNT_INDEX,
    KX_NMU_TEST_OP_TASK_CONFIG,
    KX_NMU_TEST_OP_COUNT
};

/* Back to the initial state: 2 cores, no faults, counters zero, every core
 * idle and opening. Blocks still allocated stay valid.
 *
 * A process that cannot call the test controls (a program under test) sets
 * the core state before it starts, read once at the first driver call:
 *   KX_NMU_STANDIN_CORES=n            the core count (at most 4)
 *   KX_NMU_STANDIN_CAP=v0,v1,...      capability value per core (default 64)
 *   KX_NMU_STANDIN_OPEN_FAIL=core:code opening that core fails with code */
KX_NMU_API void kx_nmu_test_reset(void);
/* 1 when the driver was built with the entry points of newer drivers. */
KX_NMU_API int kx_nmu_test_has_optional_entry_points(void);
KX_NMU_API void kx_nmu_test_set_core_num(uint32_t cores);
/* The value kx_nmu_core_cap reports for a core. */
KX_NMU_API void kx_nmu_test_set_core_cap(uint32_t core, uint32_t value);
/* Opening the core fails with `code` (0 clears). */
KX_NMU_API void kx_nmu_test_fail_core_open(uint32_t core, int code);
/* Cores opened and not yet closed. */
KX_NMU_API uint32_t kx_nmu_test_open_cores(void);
/* The next `times` calls of the operation fail with `code` (times 0 clears). */
KX_NMU_API void kx_nmu_test_fail(enum kx_nmu_test_op op, int code, uint32_t times);
/* When set, blocks allocated afterwards have one device address on every
 * core (as an SMMU that maps the model image alike for all cores). */
KX_NMU_API void kx_nmu_test_set_uniform_device_iova(int uniform);
/* The per-core table names core `core_index + skew` in each row. */
KX_NMU_API void kx_nmu_test_set_map_info_core_skew(uint32_t skew);
/* The per-core table reports this many rows (0: as many as asked). */
KX_NMU_API void kx_nmu_test_set_map_info_count(uint32_t count);
/* Value a new buffer counter reports; whether updates change it. */
KX_NMU_API void kx_nmu_test_set_bufcnt_initial(uint16_t value);
KX_NMU_API void kx_nmu_test_set_bufcnt_stuck(int stuck);
/* The index query reports core `core + skew`. */
KX_NMU_API void kx_nmu_test_set_bufcnt_core_skew(uint32_t skew);
KX_NMU_API uint32_t kx_nmu_test_live_bufcnts(void);
KX_NMU_API int32_t kx_nmu_test_last_bufcnt_change(void);

typedef struct kx_nmu_test_block {
    uint64_t start;
    uint64_t size;
    uint32_t id;
    uint32_t flags;
    char label[64];
} kx_nmu_test_block_t;
/* The block that holds addr; 0 when found. */
KX_NMU_API int kx_nmu_test_find_block(const void* addr, kx_nmu_test_block_t* block);
KX_NMU_API uint32_t kx_nmu_test_live_blocks(void);
KX_NMU_API uint32_t kx_nmu_test_alloc_calls(void);
KX_NMU_API uint32_t kx_nmu_test_free_calls(void);
KX_NMU_API uint32_t kx_nmu_test_map_iova_info_calls(void);
KX_NMU_API uint32_t kx_nmu_test_last_alloc_flags(void);
typedef struct kx_nmu_test_cache_op {
    uint64_t addr;
    uint64_t size;
    uint32_t operation;
} kx_nmu_test_cache_op_t;
KX_NMU_API uint32_t kx_nmu_test_cache_op_count(void);
/* The i-th cache operation since the last reset; 0 when it exists. */
KX_NMU_API int kx_nmu_test_cache_op(uint32_t i, kx_nmu_test_cache_op_t* op);
typedef struct kx_nmu_test_task_config {
    const void* config;
    int32_t mode;
    int32_t via_pt_config;
} kx_nmu_test_task_config_t;
KX_NMU_API int kx_nmu_test_task_last_config(kx_nmu_task_t task, kx_nmu_test_task_config_t* out);

/* ---- task callbacks ---- */
/* The task's type; the done callback is registered for a non-zero type. */
KX_NMU_API int kx_nmu_task_type(kx_nmu_task_t task, uint32_t* type);
KX_NMU_API int kx_nmu_task_set_cb(kx_nmu_task_t task, kx_nmu_task_done_cb_t cb, void* user_data);

/* ---- task runner for tests ----
 * By default kx_nmu_task_set_pre_process_cb calls the callback at once with
 * the last core; when deferred it only records it, for the runner to call. */
KX_NMU_API void kx_nmu_test_set_defer_pre_process(int defer);
/* The type that tasks allocated afterwards report (default 1). */
KX_NMU_API void kx_nmu_test_set_task_type(uint32_t type);
typedef struct kx_nmu_test_task_callbacks {
    kx_nmu_task_pre_process_cb_t pre_process;
    void* pre_process_data;
    kx_nmu_task_done_cb_t done;
    void* done_data;
} kx_nmu_test_task_callbacks_t;
/* Tasks allocated and not yet freed. */
KX_NMU_API uint32_t kx_nmu_test_live_tasks(void);
KX_NMU_API int kx_nmu_test_task_callbacks(kx_nmu_task_t task, kx_nmu_test_task_callbacks_t* out);
/* Calls pre_process for each listed core (each on a thread of its own when
 * `concurrent`, else in order on the caller's thread), writing each result,
 * then `done` (when given) with `status` on another thread. */
KX_NMU_API int kx_nmu_test_run_callbacks(kx_nmu_task_pre_process_cb_t pre_process, void* pre_process_data,
                                         kx_nmu_task_done_cb_t done, void* done_data, kx_nmu_task_t task,
                                         const uint32_t* cores, uint32_t core_count, int concurrent,
                                         int32_t status, int* pre_process_results, int* done_result);
/* The same with the callbacks the task registered. */
KX_NMU_API int kx_nmu_test_run_task(kx_nmu_task_t task, const uint32_t* cores, uint32_t core_count,
                                    int concurrent, int32_t status, int* pre_process_results,
                                    int* done_result);

#ifdef __cplusplus
}
#endif

#endif /* KX_NMU_H */
