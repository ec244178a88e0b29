/* Control API of the simulated keys. Tests reach it by dlopen of the same
 * libfido2.so.1 that the core loads, so both see one set of keys. */
#ifndef SIMFIDO_CONTROL_H
#define SIMFIDO_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Removes every key, injection and record. */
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
 * returns status as usual). */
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

#ifdef __cplusplus
}
#endif

#endif
