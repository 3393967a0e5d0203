/* Test-only driver library that offers the core lock without its unlock. */
#define API __attribute__((visibility("default")))
API int kx_nmu_core_lock(void) { return 0; }
