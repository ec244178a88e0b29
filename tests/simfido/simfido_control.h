/* Control API of the simulated keys. Tests reach it by dlopen of the same
 * libfido2.so.1 that the core loads, so both see one set of keys. */
#ifndef SIMFIDO_CONTROL_H
#define SIMFIDO_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Removes every key, injection and record (handles still open and calls
 * still blocked keep being counted by simfido_open_now/blocked_now; their keys
 * are gone, so they fail with FIDO_ERR_TX). */
void simfido_reset_all(void);

/* Plugs in a key; product and manufacturer may be NULL (libfido2 then gives
 * no string). Returns 0, or -1 when the path is taken. A new key is FIDO2,
 * supports PIN (none set), credential management off, 8 PIN retries, PIN
 * length 4..63, versions {"FIDO_2_0"}, no options, rk_remaining 25. */
int simfido_add_device(const char *path, const char *product, const char *manufacturer,
                       int16_t vendor, int16_t product_id);
/* Unplug (open handles then fail with FIDO_ERR_TX/RX) and plug back in (the
 * reset window and the PIN-auth block start over). */
int simfido_unplug(const char *path);
int simfido_replug(const char *path);

/* The next fido_dev_info_manifest returns this status (0 clears it). */
void simfido_set_manifest_error(int status);

/* Capabilities and authenticator information. */
int simfido_set_fido2(const char *path, int is_fido2);
int simfido_set_capabilities(const char *path, int winhello, int credman, int supports_pin, int supports_uv);
int simfido_set_versions(const char *path, const char *const *versions, size_t n);
int simfido_set_options(const char *path, const char *const *names, const int *values, size_t n);
int simfido_set_pin_limits(const char *path, uint64_t minpinlen, uint64_t maxpinlen);
int simfido_set_rk_remaining(const char *path, int64_t rk_remaining);
int simfido_set_uv_modality(const char *path, uint64_t modality);
/* fido_dev_get_cbor_info fails with this status (0 clears it). */
int simfido_set_cbor_info_error(const char *path, int status);

/* PIN state: pin NULL clears it. retries is the remaining count. */
int simfido_set_pin(const char *path, const char *pin);
/* Copies the current PIN (NUL-terminated) into buf; returns its length, or -1
 * when none is set. */
int simfido_get_pin(const char *path, char *buf, size_t buflen);
int simfido_set_retries(const char *path, int retries);
int simfido_get_retries(const char *path);

/* Touch: how the key answers the next touch waits, user-presence assertions
 * and resets. mode 0: never touched (the wait runs out); 1: touched after
 * `polls` polls of fido_dev_get_touch_status (0 = at the first poll). */
int simfido_set_touch(const char *path, int mode, int polls);
/* Milliseconds since plug-in as the key sees them; tests move the key's clock
 * to open or close the 10 s reset window without sleeping. */
int simfido_set_ms_since_plug(const char *path, int64_t ms);

/* Resident credentials. priv is a 32-byte P-256 scalar, or NULL to generate
 * one. cred_protect 0..3, hmac_secret 0/1. Returns 0 or -1. */
int simfido_add_credential(const char *path, const char *rp_id, const uint8_t *cred_id, size_t cred_id_len,
                           const uint8_t *user_id, size_t user_id_len, const uint8_t *priv,
                           int cred_protect, int hmac_secret);
size_t simfido_credential_count(const char *path, const char *rp_id);
/* Copies user id / public key (65 bytes, 04||X||Y) of credential i of rp_id. */
int simfido_credential_user_id(const char *path, const char *rp_id, size_t i, uint8_t *buf, size_t buflen,
                               size_t *len);
int simfido_credential_pubkey(const char *path, const char *rp_id, size_t i, uint8_t out[65]);

/* Behaviour switches for odd keys. */
/* Assertions without user presence fail with this status (e.g. 0x2B, 0x2C;
 * 0 = they work). */
int simfido_set_silent_assert_error(const char *path, int status);
/* fido_dev_make_cred succeeds but stores nothing. */
int simfido_set_drop_writes(const char *path, int drop);
/* Created credentials report this credProtect (-1 = as asked) and hmac-secret
 * (-1 = as asked, 0 = missing). */
int simfido_set_created_extensions(const char *path, int cred_protect, int hmac_secret);

/* Error injection: the next `count` calls of libfido2 function `function`
 * (any device) return `status` without effect. count -1 = always; 0 clears. */
void simfido_inject(const char *function, int status, int count);
/* Unplugs the device of the next call of `function` just before it acts, so
 * that call fails with FIDO_ERR_TX/RX (a key pulled mid-operation). */
void simfido_unplug_on(const char *function);
/* A call of `function` blocks until fido_dev_cancel or `ms` elapse (then
 * returns status as usual). ms 0 clears the block and releases the calls
 * waiting in it, which go on as usual. */
void simfido_block_in(const char *function, int ms);

/* Records. */
size_t simfido_call_count(const char *function);
int simfido_last_timeout_ms(const char *path);
size_t simfido_open_now(void);      /* devices open at this moment */
size_t simfido_open_max(void);      /* most devices open at once */
int simfido_last_init_flags(void);  /* flags of the last fido_init, -1 if none */
/* The PIN pointers and bytes that the last fido_dev_set_pin received
 * (pointer NULL when NULL was passed). Returns bytes copied into buf. */
const void *simfido_last_set_pin_new_ptr(void);
const void *simfido_last_set_pin_old_ptr(void);
size_t simfido_last_set_pin_new(char *buf, size_t buflen);
size_t simfido_last_set_pin_old(char *buf, size_t buflen);
/* The PIN pointer fido_dev_make_cred / fido_dev_get_assert received (NULL
 * expected). */
const void *simfido_last_cred_pin_ptr(void);
const void *simfido_last_assert_pin_ptr(void);

/* ---- Added by the simulator (not in the first contract) ---- */

/* Absent product/manufacturer strings: libfido2 1.12 reports "" (the default
 * here); with on != 0 the manifest gives NULL pointers instead, as other
 * backends/versions may, to test that callers cope. */
void simfido_set_null_info_strings(int on);
/* Credential i of rp_id (same order as simfido_credential_user_id): its id
 * (copied when id_buf is not NULL and large enough), credProtect level as
 * stored (0 = none) and hmac-secret. Any output pointer may be NULL. */
int simfido_credential_info(const char *path, const char *rp_id, size_t i, uint8_t *id_buf, size_t id_buflen,
                            size_t *id_len, int *cred_protect, int *hmac_secret);
/* fido_dev_free calls on a handle that was still open (the core should close
 * first; libfido2 would leak the descriptor). */
size_t simfido_freed_open_count(void);
/* Calls currently waiting in simfido_block_in (or a touch-status wait), so a
 * test can wait until a call blocks before it calls fido_dev_cancel. */
size_t simfido_blocked_now(void);
/* The longest wait (ms argument) any fido_dev_get_touch_status was asked for;
 * -1 when none was made. */
int simfido_touch_wait_max_ms(void);

/* ---- Behaviour notes (what the simulated keys do, mirroring libfido2 1.12) ----
 * Status codes are those of <fido/err.h>.
 * - fido_dev_info_manifest: plugged keys in plug-in order, at most ilen;
 *   *olen = 0 on any error. simfido_set_manifest_error is one-shot (the next
 *   call only); use simfido_inject("fido_dev_info_manifest", s, n) to repeat.
 * - fido_dev_open: a missing/unplugged path gives FIDO_ERR_INTERNAL (what
 *   libfido2 returns when the hidraw node cannot be opened); an already open
 *   handle FIDO_ERR_INVALID_ARGUMENT. The flags (fido_dev_has_pin,
 *   supports_pin/credman/uv) are taken from getInfo AT OPEN, as libfido2 does:
 *   fido_dev_has_pin does not change after fido_dev_set_pin on the same
 *   handle. If the key's getInfo fails (simfido_set_cbor_info_error) open
 *   falls back to U2F (is_fido2 false), or fails with that status when
 *   fido_init had FIDO_DISABLE_U2F_FALLBACK.
 * - getInfo options: those of simfido_set_options first, then derived ones not
 *   named there: "rk":true, "up":true, "clientPin":<PIN set> (when PIN is
 *   supported), "credMgmt":true (credman), "uv":true (supports_uv).
 *   extensions {"credProtect","hmac-secret"}; maxpinlen is the configured max.
 *   rk_remaining counts down as resident credentials are stored (-1 given to
 *   simfido_set_rk_remaining = not advertised).
 * - Calls on a handle whose key was unplugged (or replugged since open) fail
 *   with FIDO_ERR_TX; fido_dev_close still succeeds; fido_dev_close/cancel of
 *   a handle that is not open give FIDO_ERR_INVALID_ARGUMENT (as libfido2).
 * - fido_dev_set_pin: new PIN < 4 or > 63 bytes -> PIN_POLICY_VIOLATION
 *   (libfido2 itself), NULL new PIN -> FIDO_ERR_INVALID_ARGUMENT (recorded;
 *   real libfido2 crashes). Change without a PIN set -> PIN_NOT_SET. Setting a
 *   first PIN when one is set -> PIN_AUTH_INVALID (CTAP 2.0), or NOT_ALLOWED
 *   when versions contain "FIDO_2_1" (CTAP 2.1). Old PIN checked first, then
 *   the key's min (code points)/max length -> PIN_POLICY_VIOLATION.
 *   PIN checks: retries 0 -> PIN_BLOCKED; 3 wrong in a row since plug-in ->
 *   PIN_AUTH_BLOCKED until replug (the 3rd wrong one already answers it);
 *   each check uses a retry, a good PIN restores 8; a wrong one that reaches 0
 *   -> PIN_BLOCKED, else PIN_INVALID. Keys without PIN support answer
 *   FIDO_ERR_INVALID_COMMAND.
 * - fido_dev_reset: > 10 s since plug-in -> NOT_ALLOWED; then a touch is
 *   needed. User presence (make_cred, reset, get_assert unless up is
 *   FIDO_OPT_FALSE) uses the touch mode: mode 1 = touched, mode 0 = never:
 *   FIDO_ERR_RX at once when the handle has a timeout (fido_dev_set_timeout)
 *   below 30 s, else FIDO_ERR_USER_ACTION_TIMEOUT. No real time passes.
 * - fido_dev_get_touch_status: waits min(ms, 5) ms when not touched; after
 *   fido_dev_cancel the pending request answers FIDO_ERR_KEEPALIVE_CANCEL.
 * - simfido_block_in stays until cleared (ms 0, which also releases the calls
 *   waiting in it) or simfido_reset_all; ms -1 blocks until cancel. The wait also ends with FIDO_ERR_RX when the handle's
 *   timeout is shorter, FIDO_ERR_TX on unplug.
 * - fido_dev_make_cred: needs type and client data hash
 *   (FIDO_ERR_INVALID_ARGUMENT), rp id and user id (MISSING_PARAMETER); only
 *   COSE_ES256 (else UNSUPPORTED_ALGORITHM). With a PIN set and pin NULL ->
 *   PIN_REQUIRED (unless option makeCredUvNotRqd and not rk). A pin given is
 *   checked (UV flag). rk with no room -> KEY_STORE_FULL. Resident when rk is
 *   FIDO_OPT_TRUE; same rp id + user id replaces. As libfido2,
 *   fido_cred_set_extensions replaces the extension mask (it can drop a
 *   credProtect set before by fido_cred_set_prot).
 * - fido_dev_get_assert: resident credentials of the rp, most recent first
 *   (only the first match when fido_assert_allow_cred was used). credProtect 3
 *   needs UV (a PIN given); 2 needs UV or the id in the allow list; without a
 *   PIN no UV ever happens. None -> NO_CREDENTIALS. Signature counter is one
 *   per key, +1 per credential made or statement signed.
 * - simfido_last_timeout_ms: -2 when no timeout was ever set on that path
 *   (-1 is a real value: no limit). Timeouts set before open are recorded at
 *   open.
 * - $SIMFIDO_SCENARIO names a scenario file (JSON) of keys to plug in, read at
 *   fido_init and again at fido_dev_info_manifest once it changed; see
 *   simfido_scenario.cpp and scenarios/.
 * - simfido_add_credential appends (no replacement); simfido_inject applies
 *   before anything else (set_pin/make_cred/get_assert still record their PIN
 *   pointers); simfido_unplug_on is one-shot. */

#ifdef __cplusplus
}
#endif

#endif
