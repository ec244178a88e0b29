/* C interface of libTavixManagerCore.
 *
 * Every text argument and result is NUL-terminated UTF-8; every integer is
 * signed 32-bit. Each call runs to its end on the caller's thread and may be
 * made from any thread, concurrently with others.
 *
 * Documents: every char* result is a new JSON document in 7-bit ASCII,
 * allocated with malloc and never NULL; release it exactly once with
 * tavix_core_free_string. Arguments stay the caller's, except that the PIN
 * arguments are overwritten with zero bytes (up to their NUL) during the call.
 *
 * A failure inside a call never crosses this interface: the call returns its
 * failure document and writes one line "[TavixManagerCore] <operation>
 * failed: ..." to standard error. */
#ifndef TAVIX_CORE_H
#define TAVIX_CORE_H

#include <stdint.h>

#if defined(TAVIX_CORE_BUILDING)
#define TAVIX_CORE_API __attribute__((visibility("default")))
#else
#define TAVIX_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 42; needs no initialisation and touches no device. */
TAVIX_CORE_API int32_t tavix_core_ping(void);

/* Loads the settings, then libfido2 (libfido2.so.1) from the directory.
 * 0 on success or when already loaded; 1 for NULL or "", a directory that is
 * not valid UTF-8, an invalid settings file (retried on the next call), or a
 * library that is missing or cannot be loaded. */
TAVIX_CORE_API int32_t tavix_core_initialize(const char *libfido2_directory);

/* Releases a result of this interface; NULL is ignored. */
TAVIX_CORE_API void tavix_core_free_string(char *result);

/* Array of device rows: the full listing opens every allowed key. "[]" after a
 * failure. */
TAVIX_CORE_API char *tavix_core_enumerate_devices(void);
/* Array of device rows from the enumeration alone; "null" after a failure. */
TAVIX_CORE_API char *tavix_core_enumerate_manifest(void);

/* Result documents. The PIN buffers are zeroed; a NULL PIN acts as empty. */
TAVIX_CORE_API char *tavix_core_get_retry_count(const char *path);
TAVIX_CORE_API char *tavix_core_set_pin(const char *path, char *new_pin);
TAVIX_CORE_API char *tavix_core_change_pin(const char *path, char *current_pin, char *new_pin);
TAVIX_CORE_API char *tavix_core_verify_touch(const char *path, int32_t timeout_ms);

/* {"Status":...}: whether a guided reset of this key may run. */
TAVIX_CORE_API char *tavix_core_tavix_check(const char *path);

/* Factory reset. A failed marker rewrite on a blank key returns a RetryHandle
 * (1 or more) that must be retried or released before other device work can
 * proceed. */
TAVIX_CORE_API char *tavix_core_reset_double_touch(const char *path);
TAVIX_CORE_API char *tavix_core_reset_retry(int32_t handle);
TAVIX_CORE_API void tavix_core_reset_release(int32_t handle);

/* Rescue of a key that lost its marker: the candidates, the request code
 * (begin) and the rescue code (complete). NULL product name and rescue code
 * read as "". */
TAVIX_CORE_API char *tavix_core_rescue_candidates(void);
TAVIX_CORE_API char *tavix_core_rescue_begin(const char *path, const char *product_name);
TAVIX_CORE_API char *tavix_core_rescue_complete(const char *path, const char *rescue_code);

#ifdef __cplusplus
}
#endif

#endif /* TAVIX_CORE_H */
