// Control of the scripted stand-in for the core library (tests only): canned
// documents per function, counts of initialisations and releases, and the PIN
// bytes each PIN call received.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every script and record; every function then returns "null"-free
// defaults: "[]" for lists, "null" for the manifest, an Ok result otherwise.
void corestub_reset(void);
// The document `function` returns from now on; NULL makes it return NULL.
void corestub_set_document(const char *function, const char *document);
// The results of the next initialisations, in order; later ones give 0.
void corestub_set_initialize_results(const int *results, int count);
int corestub_initialize_count(void);
const char *corestub_last_initialize_dir(void);
int corestub_free_count(void);
// Documents handed out and not yet released.
int corestub_outstanding(void);
int corestub_call_count(const char *function);
// The PIN text the last PIN call received (new PIN, and current PIN of a
// change), as it was before the stand-in wiped it as the library does.
const char *corestub_last_new_pin(void);
const char *corestub_last_current_pin(void);
int corestub_last_handle(void);
// The text arguments (path, product name, rescue code) of the last call that
// took any; index 0 is the first.
const char *corestub_last_argument(int index);
// Each call of a document function waits until `count` calls are inside at
// once (or 5 s pass); 0 turns this off.
void corestub_set_rendezvous(int count);
int corestub_rendezvous_met(void);
// From now on, calls of `function` wait inside the library until
// corestub_release(function) (or 10 s pass); corestub_waiting tells how many
// wait now.
void corestub_hold(const char *function);
void corestub_release(const char *function);
int corestub_waiting(const char *function);

#ifdef __cplusplus
}
#endif
