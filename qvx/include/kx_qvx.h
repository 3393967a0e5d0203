/* Task interface of the platform core: handles, scheduling parameters,
 * error codes, version and chip name. */
#ifndef KX_QVX_H
#define KX_QVX_H

#include <stdint.h>

#define KX_QVX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque task handle: pass a pointer to a null handle to an operation
 * function, which fills it. */
typedef void* kxQVXTaskHandle;

/* Scheduling parameters of one submission (32 bytes, copied whole). */
typedef struct kxQVXSchedParam {
    int32_t priority;  /* 0 to 255, larger first */
    int64_t customId;  /* among equal priorities the smaller first */
    uint64_t backend;  /* backend mask, 0 leaves the choice to the scheduler */
    int32_t deviceId;  /* GPU core queue index */
} kxQVXSchedParam;

typedef void (*kxQVXTaskDoneCb)(kxQVXTaskHandle task, int32_t errorCode, void* userData);

/* Backend mask bits. */
#define KX_QVX_CORE_ANY 0x0ULL
#define KX_QVX_NMU_CORE_0 0x1ULL
#define KX_QVX_NMU_CORE_1 0x2ULL
#define KX_QVX_NMU_CORE_2 0x4ULL
#define KX_QVX_NMU_CORE_3 0x8ULL
#define KX_QVX_NMU_CORE_ANY 0x80ULL
#define KX_QVX_DSP_CORE_0 0x100ULL
#define KX_QVX_DSP_CORE_1 0x200ULL
#define KX_QVX_DSP_CORE_ANY 0x8000ULL
#define KX_QVX_GDC_CORE_0 0x10000ULL
#define KX_QVX_GDC_CORE_1 0x20000ULL
#define KX_QVX_GDC_CORE_ANY 0x80000ULL
#define KX_QVX_STITCH_CORE_0 0x100000ULL
#define KX_QVX_JPU_CORE_0 0x2000000ULL
#define KX_QVX_JPU_CORE_1 0x4000000ULL
#define KX_QVX_JPU_CORE_2 0x8000000ULL
#define KX_QVX_JPU_CORE_ANY 0x20000000ULL
#define KX_QVX_VPU_CORE_0 0x40000000ULL
#define KX_QVX_VPU_CORE_1 0x80000000ULL
#define KX_QVX_VPU_CORE_2 0x100000000ULL
#define KX_QVX_VPU_CORE_ANY 0x200000000ULL
#define KX_QVX_PYM_CORE_0 0x800000000ULL
#define KX_QVX_PYM_CORE_1 0x1000000000ULL
#define KX_QVX_PYM_CORE_2 0x2000000000ULL
#define KX_QVX_PYM_CORE_3 0x4000000000ULL
#define KX_QVX_PYM_CORE_4 0x8000000000ULL
#define KX_QVX_PYM_CORE_ANY 0x10000000000ULL
#define KX_QVX_ISP_CORE_0 0x40000000000ULL
#define KX_QVX_ISP_CORE_1 0x80000000000ULL
#define KX_QVX_ISP_CORE_2 0x100000000000ULL
#define KX_QVX_ISP_CORE_3 0x200000000000ULL
/* Every bit that names a core or an any-core choice. */
#define KX_QVX_VALID_BACKEND_MASK 0x3dfbef1b838fULL

/* Error codes; kxQVXGetErrorDesc gives their descriptions. */
#define KX_QVX_SUCCESS 0
#define KX_QVX_ERR_INVALID_ARGUMENT (-100001)
#define KX_QVX_ERR_API_USAGE (-100002)
#define KX_QVX_ERR_INIT_FAILED (-100003)
#define KX_QVX_ERR_UNKNOWN (-100004)
#define KX_QVX_ERR_TASK_LIMIT (-200001)
#define KX_QVX_ERR_TASK_TIMEOUT (-200002)
#define KX_QVX_ERR_TASK_FAILED (-200003)
#define KX_QVX_ERR_TASK_HANDLE (-200004)
#define KX_QVX_ERR_OP_LIMIT (-300001)
#define KX_QVX_ERR_OP_NOT_REGISTERED (-300002)
#define KX_QVX_ERR_OP_COMMAND (-300003)
#define KX_QVX_ERR_MEM_ALLOC (-400001)
#define KX_QVX_ERR_MEM_FREE (-400002)
#define KX_QVX_ERR_MEM_FLUSH (-400003)
#define KX_QVX_ERR_MEM_INVALIDATE (-400004)
#define KX_QVX_ERR_MEM_INVALID (-400005)
#define KX_QVX_ERR_MEM_MAP (-400006)
#define KX_QVX_ERR_MEM_UNMAP (-400007)
#define KX_QVX_ERR_FILE_OPEN (-500001)
#define KX_QVX_ERR_MODEL_LIMIT (-600001)
#define KX_QVX_ERR_MODEL_INVALID (-600002)
#define KX_QVX_ERR_MODEL_RUNNING (-600003)
#define KX_QVX_ERR_MODEL_INCOMPATIBLE (-600004)
#define KX_QVX_ERR_DSP_INVALID (-700001)
#define KX_QVX_ERR_DSP_TCM_ALLOC (-700002)
#define KX_QVX_ERR_DSP_TCM_FREE (-700003)
#define KX_QVX_ERR_DSP_IDMA_COPY (-700004)
#define KX_QVX_ERR_DSP_IDMA_INIT (-700005)
#define KX_QVX_ERR_DSP_MEM_MAP (-700006)
#define KX_QVX_ERR_DSP_SCALING (-700007)
#define KX_QVX_ERR_DSP_MEM_UNMAP (-700008)
#define KX_QVX_ERR_CODEC_NOT_ALLOWED (-800001)
#define KX_QVX_ERR_CODEC_RESOURCE (-800002)
#define KX_QVX_ERR_CODEC_NOT_FREED (-800003)
#define KX_QVX_ERR_CODEC_INVALID (-800004)
#define KX_QVX_ERR_CODEC_BUFFER_TIMEOUT (-800005)
#define KX_QVX_ERR_CODEC_RUNNING (-800006)
#define KX_QVX_ERR_ISP_NO_SLOT (-900001)
#define KX_QVX_ERR_ISP_CONTEXT_BUSY (-900002)

/* These functions take locks and may allocate: they are not for a signal
 * handler. kxQVXGetErrorDesc and kxQVXGetVersion (texts fixed at load) may
 * be called from one, and kxQVXReleaseTask of the task whose
 * kxQVXWaitTaskDone the handler interrupted is refused at once (below). */

/* Installs the done callback of an idle task; it runs once each time the
 * task finishes, on the thread that finishes it. */
KX_QVX_API int32_t kxQVXSetTaskDoneCb(kxQVXTaskHandle task, kxQVXTaskDoneCb callback, void* userData);
/* Submits a task with its scheduling parameters (copied).
 * A forked child: in a child of a process that has started its task
 * schedule (it submitted a task, outside relay mode) every submit is
 * refused with -100002, whatever the task's backend: the schedule's threads,
 * the backends' and the DSP client's among them, stay in the parent. A relay
 * client's child is served through a session of its own. In either, a task
 * the parent registered or submitted before the fork stays the parent's:
 * its submit, wait, release and done callback are refused at once in the
 * child with -200004 (the parent waits for and releases it); a child that
 * builds a task of its own in such an object makes it its own. */
KX_QVX_API int32_t kxQVXSubmitTask(kxQVXTaskHandle task, kxQVXSchedParam* param);
/* Waits until the task is done; timeoutMs of 0 or less waits without limit.
 * Returns the task's error code or -200002 on timeout.
 * A done callback runs on the thread that finishes its task, and some of
 * those threads each alone serve a lane of a unit: the CPU backend's one
 * worker (KX_QVX_ENABLE_CPU_BACKEND_CORE_NUM of 1), each GDC, STITCH, PYM
 * and GPU core's worker, each NMU core's worker (with one NMU core, the NMU
 * scheduler, which starts the ops), each VPU and JPU core's waiter and the
 * codec's scheduler, each DSP core's receive thread, the DSP scheduler and
 * its withdrawal thread (for a task whose DSP op was given up), each ISP
 * context's worker; and, of a program's own schedule (BaseBackendSchedule,
 * qvx/schedule/backend_schedule.h), each lane it names with AddLane: the
 * one worker of an OpQueue it names so holds the ops queued there and not
 * started (the library answers for them, and a release of their task takes
 * them out and ends them on its own thread), and a lane it names otherwise
 * holds what its HoldsTaskOnLane answers (nothing, when it does not
 * answer). There, a wait for a task with an op queued on,
 * started on or answered on that same lane (whichever op of the task's own
 * or a stand-in of it runs there, and a DSP call sent to that core whatever
 * core its op was given) can never end, and is refused with -100002 (its
 * log line says why): at once when the op is there already, or when the
 * task is still in the task schedule's queue (the callback's thread then
 * dispatches it itself, as a callback on the one dispatch thread of
 * KX_QVX_TASK_SCHEDULE_LB_THREAD_NUM does rather than wait for it), and
 * otherwise as soon as such an op reaches the lane while it waits (a
 * dispatch under way on another thread, a later segment of the task, a
 * unit's own move of it to its worker). A wait for a task on another unit,
 * on another core, or already done is served. Only these waits are
 * refused: no check can see every cycle a program makes. Two callbacks
 * that each wait for a task queued behind the other (on two CPU workers,
 * or on the CPU and a GDC core), or a callback that waits for a thread that
 * waits for the callback's unit, wait for good: waits between callbacks
 * that block each other's units are the program's to avoid. A callback may
 * release any task (below). */
KX_QVX_API int32_t kxQVXWaitTaskDone(kxQVXTaskHandle task, int32_t timeoutMs);
/* Releases a task; the handle is invalid afterwards. A task still on its
 * way is cancelled and ends with -200003.
 * An op on a DSP core whose call went out through DSPRpc, whoever wrote
 * it, waits for that core's answer up to 1 s from the cancel, then is
 * withdrawn and ends the task with -200002; when its Infer was still
 * running 1 s after the cancel and its call was not out by then, the call
 * waits up to 1 s from the return of that Infer instead. An op whose
 * Infer fails after its call went out has that call withdrawn at once
 * and ends once, with the failure. No other op is withdrawn: an
 * op of another unit, or on a DSP core without a call through DSPRpc,
 * ends when its unit or its own code ends it (ops not yet started are
 * taken out, below).
 * Outside a done callback the release waits until the task has stopped:
 * when every op still out is such a DSP op, about 1 s at most from the
 * later of the cancel and the return of those ops' Infer (the release
 * withdraws such an op itself when the DSP's withdrawal thread has not by
 * then: that thread may be running a done callback that joins it). Its ops that
 * have not started are taken out of their queues and ended (-200003) by
 * the release itself rather than waited for, wherever the task's dispatch
 * has put them or puts them while the release waits (the task schedule's
 * queue, a unit's queue or its worker's; a codec op started and left for
 * its core's waiter is collected by the release; an NMU op that the NMU
 * scheduler holds back for a core's limit ends when that scheduler next
 * runs, which a done callback on it must not hold up): their turn might
 * never come while the thread that would run them waits for this release
 * (a done callback on that thread that joins the releasing thread). It then
 * waits until the task's waiters and its running done callback have
 * returned, so that a task object of the program's own may be destroyed
 * once it returns; a done callback therefore must not wait for a thread
 * that releases the callback's own task. A done callback that releases its own
 * task lets go of it there: the program may hand the object out again at
 * once. The release of that next use (outside a done callback) waits for
 * that use's waiters and done callback, and for a kxQVXWaitTaskDone of the
 * earlier use still under way (woken by the earlier release, it only reads
 * its code, which stays the earlier use's), but for none of the earlier
 * use's done callback that released its own task; once that release has
 * returned, the object may be destroyed while that callback still runs.
 * An earlier use's done callback that did not release its own task (it
 * was released elsewhere, from another task's done callback for one) is
 * waited for: the program may hand the object out again as soon as that
 * callback tells it the task stopped, but the next use's release returns
 * only once that callback has returned.
 * A release from a signal handler on a thread that is inside
 * kxQVXWaitTaskDone of the same task is refused at once with -100002,
 * taking no lock and writing no log line (the interrupted wait may hold
 * the task's lock); the handle stays valid for a release once the wait
 * has returned. A done callback that such a wait runs nested in (the wait
 * dispatched the task on its own thread) releases its task as any other.
 * Inside a done callback (of any task) it does not wait: it returns while
 * the released task may still run, and the buffers that task reads and
 * writes stay in use until it has stopped. One wait is kept: a DSP op of
 * the vision and signal libraries waits there for its answer up to 1 s
 * before its withdrawal, unless the callback runs on the thread that
 * delivers that core's answers. In a plain process the program
 * learns that it has stopped from the task's done callback, which still
 * runs (with -200003, or -200002 when a DSP op of the task was withdrawn)
 * on the thread that ends it, or from a
 * kxQVXWaitTaskDone that began before the release, which returns then.
 * In relay mode the release returns once the service has cancelled the
 * task and it has stopped there (the service waits for it up to 1 s, and
 * gives back one still running then when it ends); a kxQVXWaitTaskDone
 * that began before returns -200003 at the release, and the task's done
 * callback runs only when its answer was being delivered already. */
KX_QVX_API int32_t kxQVXReleaseTask(kxQVXTaskHandle task);

/* Fixed English description of an error code; never null. */
KX_QVX_API const char* kxQVXGetErrorDesc(int32_t errorCode);
/* "major.minor.patch" of the library. */
KX_QVX_API const char* kxQVXGetVersion(void);
/* Chip model name from the device tree, or "" when it cannot be read. */
KX_QVX_API const char* kxQVXGetSocName(void);

#ifdef __cplusplus
}
#endif

#endif
