// Public-key recovery against one ECDSA verification of the same signature.
// Prints the ratio of their times; recovery should stay within about 1.3x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "RatioReporter.h"
#include "services/EcCrypto.h"
#include "services/P256Recovery.h"

namespace {

using tavix::Bytes;
using tavix::EcCrypto;

// Members are initialized in declaration order, so the digest and the signature are made from the
// key and message above them. The signature is produced in P1363 form and converted to DER.
struct Signed {
    tavix::EvpPkeyPtr key = EcCrypto::GenerateP256KeyPair();
    Bytes message = EcCrypto::RandomBytes(64);
    Bytes digest = EcCrypto::Sha256(message);
    Bytes der = EcCrypto::P1363ToDer(EcCrypto::SignP1363Sha256(key.get(), message));
};

const Signed& Sample() {
    // Built once and shared, so both benchmarks work on the same key, digest and signature.
    static const Signed sample;
    return sample;
}

void BM_Recover(benchmark::State& state) {
    const Signed& s = Sample();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavix::P256Recovery::Recover(s.der, s.digest));
    }
}
BENCHMARK(BM_Recover);

void BM_Verify(benchmark::State& state) {
    const Signed& s = Sample();
    // The context is set up outside the loop, so only EVP_PKEY_verify is timed.
    std::unique_ptr<EVP_PKEY_CTX, tavix::OpenSslDeleter> ctx(EVP_PKEY_CTX_new(s.key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        state.SkipWithError("verify init failed");
        return;
    }
    for (auto _ : state) {
        const int rc = EVP_PKEY_verify(ctx.get(), s.der.data(), s.der.size(), s.digest.data(), s.digest.size());
        // A failed verification ends the run with an error, so RatioReporter keeps no time for it
        // and no ratio is printed.
        if (rc != 1) {
            state.SkipWithError("signature did not verify");
            return;
        }
    }
}
BENCHMARK(BM_Verify);

}  // namespace

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
        const double recover = reporter.Of("BM_Recover");
        const double verify = reporter.Of("BM_Verify");
        // Example: 60000 ns to recover and 50000 ns to verify print 1.20.
        if (recover > 0 && verify > 0) {
            std::printf("recover/verify time ratio: %.2f (target <= 1.3)\n", recover / verify);
        }
    });
}
