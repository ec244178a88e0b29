// A scripted stand-in for libTavixManagerCore with the same 16 functions.
#include "CoreStub.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavix_core.h"

namespace {

// One mutex guards all the scripted state below; both condition variables wait on it.
std::mutex lock;
std::condition_variable arrived;
// A function with no entry gets its default document; an entry holding no value makes it return
// null.
std::map<std::string, std::optional<std::string>> documents;
std::map<std::string, int> calls;
// Read by position initializeCount, so each tavix_core_initialize call takes the next value.
std::vector<int> initializeResults;
int initializeCount = 0;
std::string lastDir;
int freeCount = 0;
// Every copy handed out by answer and not yet passed to tavix_core_free_string;
// corestub_outstanding reports the count.
std::set<char*> outstanding;
std::string lastNewPin;
std::string lastCurrentPin;
int lastHandle = 0;
std::vector<std::string> lastArguments;
// rendezvous is the number of calls that must be inside at once, inside how many have arrived,
// rendezvousMet how many calls saw the count reached.
int rendezvous = 0;
int inside = 0;
int rendezvousMet = 0;
// Names of functions whose calls are blocked, and how many calls currently wait on each.
std::set<std::string> held;
std::map<std::string, int> waiting;
std::condition_variable releasedCondition;

const char* defaultDocument(const std::string& function)
{
    if (function == "tavix_core_enumerate_devices" || function == "tavix_core_rescue_candidates")
        return "[]";
    if (function == "tavix_core_enumerate_manifest")
        return "null";
    if (function == "tavix_core_tavix_check")
        return "{\"Status\":\"NotRequired\"}";
    if (function == "tavix_core_rescue_begin" || function == "tavix_core_rescue_complete")
        return "{\"Ok\":true,\"State\":\"Completed\",\"RequestCode\":null,\"Error\":null,\"CardModified\":true,"
               "\"Detail\":null}";
    return "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,\"Retries\":null,"
           "\"TavixError\":null,\"MarkerRewritten\":false,\"RetryHandle\":null}";
}

// With rendezvous 2, the first call waits up to 5 s; the second raises inside to 2, adds one to
// rendezvousMet and wakes the first. Later calls find the count reached, go straight on and also
// add one to rendezvousMet, until corestub_set_rendezvous sets inside back to 0.
void meet()
{
    std::unique_lock<std::mutex> guard(lock);
    if (rendezvous <= 0)
        return;
    ++inside;
    if (inside >= rendezvous) {
        ++rendezvousMet;
        arrived.notify_all();
    } else {
        arrived.wait_for(guard, std::chrono::seconds(5), [] { return inside >= rendezvous; });
    }
}

void waitWhileHeld(const std::string& function)
{
    std::unique_lock<std::mutex> guard(lock);
    if (held.count(function) == 0)
        return;
    ++waiting[function];
    // After 10 s the call goes on even if the function is still held.
    releasedCondition.wait_for(guard, std::chrono::seconds(10), [&] { return held.count(function) == 0; });
    --waiting[function];
}

char* answer(const char* function)
{
    // A call first meets the rendezvous, then waits out a hold, and is counted only after both, so
    // a held call is not in corestub_call_count until it is released.
    meet();
    waitWhileHeld(function);
    std::lock_guard<std::mutex> guard(lock);
    ++calls[function];
    const auto found = documents.find(function);
    const char* text = found == documents.end() ? defaultDocument(function)
                                                : (found->second ? found->second->c_str() : nullptr);
    if (text == nullptr)
        return nullptr;
    // Each reply is a fresh heap copy, tracked until the caller frees it.
    char* copy = strdup(text);
    outstanding.insert(copy);
    return copy;
}

void note(std::initializer_list<const char*> arguments)
{
    // Replaces the previous call's arguments; a null argument is stored as an empty string.
    std::lock_guard<std::mutex> guard(lock);
    lastArguments.clear();
    for (const char* argument : arguments)
        lastArguments.emplace_back(argument != nullptr ? argument : "");
}

void wipe(char* pin)
{
    // Zeros the caller's buffer in place up to its terminator, so a test can see whether the
    // caller's PIN text was blanked.
    if (pin != nullptr)
        std::memset(pin, 0, std::strlen(pin));
}

} // namespace

extern "C" {

void corestub_reset(void)
{
    std::lock_guard<std::mutex> guard(lock);
    documents.clear();
    calls.clear();
    initializeResults.clear();
    initializeCount = 0;
    lastDir.clear();
    freeCount = 0;
    outstanding.clear();
    lastNewPin.clear();
    lastCurrentPin.clear();
    lastHandle = 0;
    lastArguments.clear();
    rendezvous = 0;
    inside = 0;
    rendezvousMet = 0;
    held.clear();
    // Waking the held calls after held is emptied lets them return at once.
    releasedCondition.notify_all();
}

void corestub_set_document(const char* function, const char* document)
{
    std::lock_guard<std::mutex> guard(lock);
    // A null document is stored as no value, which answer turns into a null return.
    documents[function] = document ? std::optional<std::string>(document) : std::nullopt;
}

void corestub_set_initialize_results(const int* results, int count)
{
    std::lock_guard<std::mutex> guard(lock);
    // results must point to at least count ints.
    initializeResults.assign(results, results + count);
}

int corestub_initialize_count(void)
{
    std::lock_guard<std::mutex> guard(lock);
    return initializeCount;
}

const char* corestub_last_initialize_dir(void)
{
    return lastDir.c_str();
}

int corestub_free_count(void)
{
    std::lock_guard<std::mutex> guard(lock);
    return freeCount;
}

int corestub_outstanding(void)
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(outstanding.size());
}

int corestub_call_count(const char* function)
{
    std::lock_guard<std::mutex> guard(lock);
    // operator[] adds an entry with 0 for a function never called.
    return calls[function];
}

const char* corestub_last_new_pin(void)
{
    return lastNewPin.c_str();
}

const char* corestub_last_current_pin(void)
{
    return lastCurrentPin.c_str();
}

int corestub_last_handle(void)
{
    std::lock_guard<std::mutex> guard(lock);
    return lastHandle;
}

const char* corestub_last_argument(int index)
{
    std::lock_guard<std::mutex> guard(lock);
    // The pointer stays valid until the next call that records arguments or the next
    // corestub_reset; an index out of range gives null.
    return index >= 0 && static_cast<std::size_t>(index) < lastArguments.size()
        ? lastArguments[static_cast<std::size_t>(index)].c_str()
        : nullptr;
}

void corestub_set_rendezvous(int count)
{
    std::lock_guard<std::mutex> guard(lock);
    rendezvous = count;
    // inside restarts at 0 so a new meeting counts from zero; rendezvousMet keeps its total.
    inside = 0;
}

int corestub_rendezvous_met(void)
{
    std::lock_guard<std::mutex> guard(lock);
    return rendezvousMet;
}

void corestub_hold(const char* function)
{
    std::lock_guard<std::mutex> guard(lock);
    held.insert(function);
}

void corestub_release(const char* function)
{
    std::lock_guard<std::mutex> guard(lock);
    held.erase(function);
    // Every waiter wakes; each one checks only its own function against held.
    releasedCondition.notify_all();
}

int corestub_waiting(const char* function)
{
    std::lock_guard<std::mutex> guard(lock);
    return waiting[function];
}

int32_t tavix_core_ping(void)
{
    return 42;
}

int32_t tavix_core_initialize(const char* dir)
{
    std::lock_guard<std::mutex> guard(lock);
    lastDir = dir != nullptr ? dir : "";
    // Example: with results {1, 2}, the calls return 1, 2, then 0 for every later call.
    const std::size_t index = static_cast<std::size_t>(initializeCount++);
    return index < initializeResults.size() ? initializeResults[index] : 0;
}

void tavix_core_free_string(char* result)
{
    // A null pointer is neither counted nor freed.
    if (result == nullptr)
        return;
    std::lock_guard<std::mutex> guard(lock);
    ++freeCount;
    outstanding.erase(result);
    std::free(result);
}

// __func__ gives the exact function name, which is the key used in documents, calls and held.
char* tavix_core_enumerate_devices(void) { return answer(__func__); }
char* tavix_core_enumerate_manifest(void) { return answer(__func__); }
char* tavix_core_get_retry_count(const char* path)
{
    note({path});
    return answer(__func__);
}

char* tavix_core_set_pin(const char* path, char* new_pin)
{
    note({path});
    {
        std::lock_guard<std::mutex> guard(lock);
        // The PIN is copied before wipe blanks it, so the test can read the original text.
        lastNewPin = new_pin != nullptr ? new_pin : "";
    }
    wipe(new_pin);
    return answer(__func__);
}

char* tavix_core_change_pin(const char* path, char* current_pin, char* new_pin)
{
    note({path});
    {
        std::lock_guard<std::mutex> guard(lock);
        lastCurrentPin = current_pin != nullptr ? current_pin : "";
        lastNewPin = new_pin != nullptr ? new_pin : "";
    }
    wipe(current_pin);
    wipe(new_pin);
    return answer(__func__);
}

char* tavix_core_verify_touch(const char* path, int32_t timeout_ms)
{
    // The timeout is recorded as decimal text in argument 1.
    note({path, std::to_string(timeout_ms).c_str()});
    return answer(__func__);
}

char* tavix_core_tavix_check(const char* path)
{
    note({path});
    return answer(__func__);
}

char* tavix_core_reset_double_touch(const char* path)
{
    note({path});
    return answer(__func__);
}

char* tavix_core_reset_retry(int32_t handle)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        lastHandle = handle;
    }
    return answer(__func__);
}

void tavix_core_reset_release(int32_t handle)
{
    // The release call returns no document, so it skips the rendezvous and only honours a hold and
    // the call count.
    waitWhileHeld(__func__);
    std::lock_guard<std::mutex> guard(lock);
    lastHandle = handle;
    ++calls[__func__];
}

char* tavix_core_rescue_candidates(void) { return answer(__func__); }
char* tavix_core_rescue_begin(const char* path, const char* product)
{
    // The product name is argument 1.
    note({path, product});
    return answer(__func__);
}

char* tavix_core_rescue_complete(const char* path, const char* code)
{
    note({path, code});
    return answer(__func__);
}

} // extern "C"
