/* The public header compiles as C (-Wall -Wextra -Wpedantic), with every
 * prototype usable as a C caller would. */
#include "tavix_core.h"

/* One function pointer type every prototype can be cast to, so a single array can hold them all. */
typedef void (*tavix_any_function)(void);

/* Naming an undeclared function is a compile error in C, so these sixteen entries, the same set as
   kExported, prove the header declares each prototype. */
const tavix_any_function tavix_core_c_functions[] = {
    (tavix_any_function)tavix_core_ping,
    (tavix_any_function)tavix_core_initialize,
    (tavix_any_function)tavix_core_free_string,
    (tavix_any_function)tavix_core_enumerate_devices,
    (tavix_any_function)tavix_core_enumerate_manifest,
    (tavix_any_function)tavix_core_get_retry_count,
    (tavix_any_function)tavix_core_set_pin,
    (tavix_any_function)tavix_core_change_pin,
    (tavix_any_function)tavix_core_verify_touch,
    (tavix_any_function)tavix_core_tavix_check,
    (tavix_any_function)tavix_core_reset_double_touch,
    (tavix_any_function)tavix_core_reset_retry,
    (tavix_any_function)tavix_core_reset_release,
    (tavix_any_function)tavix_core_rescue_candidates,
    (tavix_any_function)tavix_core_rescue_begin,
    (tavix_any_function)tavix_core_rescue_complete,
};
