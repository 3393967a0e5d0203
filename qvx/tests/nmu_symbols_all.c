/* Test-only driver library that offers all four optional NMU functions. */
#define API __attribute__((visibility("default")))
API int kx_nmu_task_bind_core(void) { return 0; }
API int kx_nmu_core_lock(void) { return 0; }
API int kx_nmu_core_unlock(void) { return 0; }
API int kx_nmu_map_iova_info(void) { return 0; }
