// Several threads calling the C interface at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceFixture.h"

namespace tavix::test {
namespace {

using ConcurrencyTest = InterfaceTest;

TEST_F(ConcurrencyTest, ThreadsCallingAtOnceEachGetTheirWholeDocument) {
    // The first calls race through the static set-up too.
    UseSettings(false);
    const std::vector<std::string> paths = {"/dev/hidraw-c0", "/dev/hidraw-c1", "/dev/hidraw-c2"};
    for (const std::string& path : paths) AddKey(path.c_str());

    constexpr int kThreads = 8;
    constexpr int kRounds = 4;
    std::atomic<int> failures{0};
    auto expect = [&](bool ok) {
        if (!ok) ++failures;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            expect(Api().ping() == 42);
            expect(Api().initialize(SIMFIDO_DIR) == 0);
            const std::string& path = paths[static_cast<std::size_t>(t) % paths.size()];
            for (int round = 0; round < kRounds; ++round) {
                expect(Parse(Api().Take(Api().enumerate_manifest())).size() == paths.size());
                expect(Parse(Api().Take(Api().rescue_candidates())).size() == paths.size());
                const json retries = Parse(Api().Take(Api().get_retry_count(path.c_str())));
                expect(retries["Ok"] == true && retries["Retries"] == 8);
                expect(Api().Take(Api().tavix_check(path.c_str())) == "{\"Status\":\"NotRequired\"}");
                // A listing gives up on a key only after a long gate wait;
                // every key is free again within it here.
                expect(Parse(Api().Take(Api().enumerate_devices())).size() == paths.size());
                char* pinless = Api().get_retry_count(nullptr);
                expect(Parse(Api().Take(pinless))["ErrorCode"] == "Unknown");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Sim().open_max(), 1u);  // the device gate let one session at a time
}

}  // namespace
}  // namespace tavix::test
