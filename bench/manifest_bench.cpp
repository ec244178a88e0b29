// The C interface's listings on the simulated library with 8 keys.
//  - The manifest call against a bare fido_dev_info_manifest enumeration;
//    printed as a ratio (target at most 1.5).
//  - The full listing per key against the simulated device calls it makes
//    per key; the difference is the listing's own cost per key.
#include <benchmark/benchmark.h>
#include <fido.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RatioReporter.h"
#include "support/SimFido.h"
#include "tavix_core.h"

namespace {

// Used both to create the simulated keys and to turn run times and item counts into per-key
// figures.
constexpr int kKeys = 8;
// The same string as the last of the default allowed product strings in CoreSettings::Defaults.
constexpr const char* kModel = "tavix.example Pelmo v1.2";

SimFido& Keys() {
    // Built once on the first call, with keys at /dev/hidraw-bench0 to /dev/hidraw-bench7. It is
    // kept for the rest of the process, so every benchmark sees the same devices.
    static SimFido* sim = [] {
        auto* keys = new SimFido();
        for (int i = 0; i < kKeys; ++i) {
            keys->add_device(("/dev/hidraw-bench" + std::to_string(i)).c_str(), kModel, "Tavix", 0x1050, 0x0407);
        }
        return keys;
    }();
    return *sim;
}

// Looks up a libfido2 function of the simulated library by name. The decltype of the real
// prototype supplies F, so the returned pointer has the matching signature.
template <typename F>
F* Fido(const char* name) {
    return Keys().fido<F>(name);
}

bool Ready(benchmark::State& state) {
    // The simulated keys are created before the core is initialized from SIMFIDO_DIR. On failure
    // the run is marked as an error, so RatioReporter keeps no time for it, Of returns 0 and main
    // prints no line that needs it.
    Keys();
    if (tavix_core_initialize(SIMFIDO_DIR) != 0) {
        state.SkipWithError("the simulated libfido2 could not be loaded");
        return false;
    }
    return true;
}

void BM_ManifestExport(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        // The returned string is freed with the core's own function in each iteration, so its
        // allocation and release are part of the measured cost.
        char* document = tavix_core_enumerate_manifest();
        benchmark::DoNotOptimize(document);
        tavix_core_free_string(document);
    }
}
BENCHMARK(BM_ManifestExport);

// The enumeration and the reading of what it found (path, strings, USB ids),
// which any user of the enumeration does.
void BM_BareManifest(benchmark::State& state) {
    if (!Ready(state)) return;
    // All symbol lookups happen before the timed loop, so only the enumeration and the reads are
    // measured.
    auto* infoNew = Fido<decltype(fido_dev_info_new)>("fido_dev_info_new");
    auto* manifest = Fido<decltype(fido_dev_info_manifest)>("fido_dev_info_manifest");
    auto* infoPtr = Fido<decltype(fido_dev_info_ptr)>("fido_dev_info_ptr");
    auto* infoPath = Fido<decltype(fido_dev_info_path)>("fido_dev_info_path");
    auto* infoProduct = Fido<decltype(fido_dev_info_product_string)>("fido_dev_info_product_string");
    auto* infoMaker = Fido<decltype(fido_dev_info_manufacturer_string)>("fido_dev_info_manufacturer_string");
    auto* infoVendor = Fido<decltype(fido_dev_info_vendor)>("fido_dev_info_vendor");
    auto* infoProductId = Fido<decltype(fido_dev_info_product)>("fido_dev_info_product");
    auto* infoFree = Fido<decltype(fido_dev_info_free)>("fido_dev_info_free");
    for (auto _ : state) {
        // Room for 64 entries, well above the 8 simulated keys; found reports how many entries
        // were filled.
        fido_dev_info_t* list = infoNew(64);
        std::size_t found = 0;
        manifest(list, 64, &found);
        for (std::size_t i = 0; i < found; ++i) {
            const fido_dev_info_t* entry = infoPtr(list, i);
            benchmark::DoNotOptimize(infoPath(entry));
            benchmark::DoNotOptimize(infoProduct(entry));
            benchmark::DoNotOptimize(infoMaker(entry));
            // Summing the vendor and product ids lets one DoNotOptimize keep both reads.
            benchmark::DoNotOptimize(infoVendor(entry) + infoProductId(entry));
        }
        // Freed with the same count of 64 that it was created with.
        infoFree(&list, 64);
    }
}
BENCHMARK(BM_BareManifest);

void BM_FullListingPerKey(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        char* document = tavix_core_enumerate_devices();
        benchmark::DoNotOptimize(document);
        tavix_core_free_string(document);
    }
    // Counting 8 items per iteration makes the reported rate a per-key rate, which matches the
    // per-key division in main.
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_FullListingPerKey);

// The simulated calls of the full listing: one enumeration, then per key an
// open, the capability queries and the authenticator information.
void BM_DeviceCallsPerKey(benchmark::State& state) {
    if (!Ready(state)) return;
    auto* infoNew = Fido<decltype(fido_dev_info_new)>("fido_dev_info_new");
    auto* manifest = Fido<decltype(fido_dev_info_manifest)>("fido_dev_info_manifest");
    auto* infoPtr = Fido<decltype(fido_dev_info_ptr)>("fido_dev_info_ptr");
    auto* infoPath = Fido<decltype(fido_dev_info_path)>("fido_dev_info_path");
    auto* infoFree = Fido<decltype(fido_dev_info_free)>("fido_dev_info_free");
    auto* devNew = Fido<decltype(fido_dev_new)>("fido_dev_new");
    auto* open = Fido<decltype(fido_dev_open)>("fido_dev_open");
    auto* isFido2 = Fido<decltype(fido_dev_is_fido2)>("fido_dev_is_fido2");
    auto* isWinHello = Fido<decltype(fido_dev_is_winhello)>("fido_dev_is_winhello");
    auto* supportsPin = Fido<decltype(fido_dev_supports_pin)>("fido_dev_supports_pin");
    auto* supportsCredman = Fido<decltype(fido_dev_supports_credman)>("fido_dev_supports_credman");
    auto* hasPin = Fido<decltype(fido_dev_has_pin)>("fido_dev_has_pin");
    auto* supportsUv = Fido<decltype(fido_dev_supports_uv)>("fido_dev_supports_uv");
    auto* cborNew = Fido<decltype(fido_cbor_info_new)>("fido_cbor_info_new");
    auto* cborGet = Fido<decltype(fido_dev_get_cbor_info)>("fido_dev_get_cbor_info");
    auto* cborFree = Fido<decltype(fido_cbor_info_free)>("fido_cbor_info_free");
    auto* close = Fido<decltype(fido_dev_close)>("fido_dev_close");
    auto* devFree = Fido<decltype(fido_dev_free)>("fido_dev_free");
    for (auto _ : state) {
        fido_dev_info_t* list = infoNew(64);
        std::size_t found = 0;
        manifest(list, 64, &found);
        for (std::size_t i = 0; i < found; ++i) {
            fido_dev_t* dev = devNew();
            open(dev, infoPath(infoPtr(list, i)));
            // With && a false answer skips the queries after it, so the calls measured here depend
            // on what the simulated device reports.
            benchmark::DoNotOptimize(isFido2(dev) && !isWinHello(dev) && supportsPin(dev) && supportsCredman(dev) &&
                                     hasPin(dev) && supportsUv(dev));
            fido_cbor_info_t* info = cborNew();
            // A fresh information object per key is created, filled and freed inside the timed
            // loop.
            benchmark::DoNotOptimize(cborGet(dev, info));
            cborFree(&info);
            close(dev);
            devFree(&dev);
        }
        infoFree(&list, 64);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DeviceCallsPerKey);


}  // namespace

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
        const double manifest = reporter.Of("BM_ManifestExport");
        const double bare = reporter.Of("BM_BareManifest");
        // A ratio is printed only when both benchmarks ran. Example: 30000 ns for the manifest
        // call and 25000 ns for the bare enumeration print 1.20.
        if (manifest > 0 && bare > 0) {
            std::printf("manifest export / bare enumeration time ratio: %.2f (target <= 1.5)\n", manifest / bare);
        }
        const double full = reporter.Of("BM_FullListingPerKey");
        const double calls = reporter.Of("BM_DeviceCallsPerKey");
        if (full > 0 && calls > 0) {
            // Both times cover all 8 keys, so each is divided by kKeys. Example: 800000 ns for the
            // full listing and 600000 ns for the calls print 100000, 75000 and 25000 ns.
            std::printf("full listing per key: %.0f ns, of which simulated device calls %.0f ns, listing's own %.0f ns\n",
                        full / kKeys, calls / kKeys, (full - calls) / kKeys);
        }
    });
}
