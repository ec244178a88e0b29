// What the end-to-end tests of the C interface cannot reach: the
// retry-handle table at the end of its range, and the argument helpers'
// edges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interface/BridgeSupport.h"
#include "interface/Exports.h"
#include "interface/ExportsFrame.h"
#include "interface/RetryHandleTable.h"
#include "services/FidoResetService.h"

namespace tavix {
namespace {

// The largest int32 handle; the tests pin the table at or just below it to check that the table
// refuses to pass it.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Handles depend on object identity, not value: `second` holds the same int as `first` yet gets 2.
// Registering `first` again returns its existing 1. Take removes the entry and returns it, so a
// second Take of 1 and a later Find of 1 both give null.
TEST(RetryHandleTable, GivesIncreasingHandlesOncePerObject) {
    RetryHandleTable<int> table;
    const auto first = std::make_shared<int>(1);
    const auto second = std::make_shared<int>(1);  // equal value, other object
    EXPECT_EQ(table.Register(first), 1);
    EXPECT_EQ(table.Register(second), 2);
    EXPECT_EQ(table.Register(first), 1);
    EXPECT_EQ(table.Find(2), second);

    EXPECT_EQ(table.Take(1), first);
    EXPECT_EQ(table.Take(1), nullptr);
    EXPECT_EQ(table.Find(1), nullptr);
    // A removed handle is never given out again.
    EXPECT_EQ(table.Register(first), 3);
}

// Starting from kMax - 1, the next handle is kMax. The next new object throws
// RetryHandlesExhausted instead of wrapping, and that failed call leaves Size at 1 and LastHandle
// at kMax.
TEST(RetryHandleTable, RefusesToPassTheLargestHandle) {
    RetryHandleTable<int> table;
    table.SetLastHandleForTesting(kMax - 1);
    const auto last = std::make_shared<int>(0);
    EXPECT_EQ(table.Register(last), kMax);
    EXPECT_THROW(table.Register(std::make_shared<int>(0)), RetryHandlesExhausted);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(table.LastHandle(), kMax);
    // The lookup of an object that is already registered comes before the exhaustion check, so a
    // held object still gets its handle at the limit.
    EXPECT_EQ(table.Register(last), kMax);  // a held object keeps its handle
}

// 8 threads each register 200 new objects, so there are 1600 registrations. A set of 1600 values
// running from 1 to 1600 shows there were no duplicates and no gaps in the sequence.
TEST(RetryHandleTableConcurrency, ConcurrentRegistrationsGetDistinctHandles) {
    RetryHandleTable<int> table;
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    // Each thread writes only its own inner vector, and the vectors are read only after every
    // join, so `handles` needs no lock.
    std::vector<std::vector<std::int32_t>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto& mine = handles[static_cast<std::size_t>(t)];
            for (int i = 0; i < kEach; ++i) mine.push_back(table.Register(std::make_shared<int>(i)));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::int32_t> all;
    for (const auto& some : handles) all.insert(some.begin(), some.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

// A pending rewrite that nobody retries.
class IdleRewrite final : public IPendingTavixRewrite {
public:
    // Returns a future with no shared state; the test that uses this class never retries it.
    std::future<ResetOutcome> RetryAsync(ProgressReporter, std::stop_token) override { return {}; }
    void Dispose() override { ++disposed; }
    int disposed = 0;
};

// The process-wide table is pinned at kMax, so registering the pending rewrite inside
// SerializeOutcome throws. GuardedCall then returns the StandardFailure document and writes one
// line to stderr. The table is still empty afterwards.
TEST(ResetDocument, ExhaustedHandlesGiveTheStandardFailureResult) {
    Exports::PendingRewrites().SetLastHandleForTesting(kMax);
    ResetOutcome outcome;
    outcome.Result = FidoResult::Fail(0x30);
    outcome.Error = TavixResetError::RewriteFailedRetryable;
    // A retryable outcome that carries a pending rewrite is what makes serialization need a
    // handle.
    outcome.Pending = std::make_shared<IdleRewrite>();

    ::testing::internal::CaptureStderr();
    char* document = GuardedCall("ResetDoubleTouch", [&] { return Exports::SerializeOutcome(outcome); },
                                 StandardFailure);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(document, nullptr);
    // The user message is the exception's message, and the technical detail is its qualified type
    // name followed by that message. RetryHandle stays null because no handle was given out.
    EXPECT_STREQ(document,
                 "{\"Ok\":false,\"ErrorCode\":\"Unknown\",\"UserMessage\":\"No retry handle is left for this "
                 "process.\",\"TechnicalDetail\":\"tavix::RetryHandlesExhausted: No retry handle is left for this "
                 "process.\",\"Retries\":null,\"TavixError\":null,\"MarkerRewritten\":false,\"RetryHandle\":null}");
    // The returned document is released with std::free.
    std::free(document);
    EXPECT_EQ(err, "[TavixManagerCore] ResetDoubleTouch failed: tavix::RetryHandlesExhausted: No retry handle is "
                   "left for this process.\n");
    EXPECT_EQ(Exports::PendingRewrites().Size(), 0u);
}

// A rewrite whose retry ends still retryable once the test lets it finish.
class HeldRewrite final : public IPendingTavixRewrite, public std::enable_shared_from_this<HeldRewrite> {
public:
    std::future<ResetOutcome> RetryAsync(ProgressReporter, std::stop_token) override {
        // Capturing shared_from_this keeps the rewrite alive while the async task runs. This
        // requires the object to be owned by a shared_ptr, as make_shared does in the test.
        return std::async(std::launch::async, [self = shared_from_this()] {
            // `started` tells the test that the retry is in flight. `finish` then blocks the task
            // until the test lets it end.
            self->started.set_value();
            self->finish.wait();
            ResetOutcome outcome;
            outcome.Result = FidoResult::Fail(0x28);
            outcome.Error = TavixResetError::RewriteFailedRetryable;
            outcome.CardModified = true;
            // Returning itself as Pending makes the outcome retryable again, so ResetRetry would
            // register a handle for it unless it had been released.
            outcome.Pending = self;
            return outcome;
        });
    }
    void Dispose() override { ++disposed; }

    std::promise<void> started;
    std::promise<void> finishing;
    // `finish` is initialised from `finishing`, which works only because `finishing` is declared
    // first and so is constructed first.
    std::shared_future<void> finish = finishing.get_future().share();
    // Atomic because Dispose may run on the retrying or releasing thread while the test reads the
    // count.
    std::atomic<int> disposed{0};
};

// The steps run in a fixed order: register, start the retry, wait until it has started, release on
// another thread, then let the retry finish. This puts the release squarely inside the retry.
TEST(ResetRetryConcurrency, ReleaseDuringARetryLeavesNoHandleBehind) {
    auto rewrite = std::make_shared<HeldRewrite>();
    const std::int32_t handle = Exports::PendingRewrites().Register(rewrite);
    std::string document;
    std::thread retrying([&] {
        char* result = Exports::ResetRetry(handle);
        // The text is copied into the std::string before the buffer is freed.
        document = result;
        std::free(result);
    });
    // Waiting here ensures ResetRelease runs while RetryAsync is still blocked.
    rewrite->started.get_future().wait();
    std::thread releasing([&] { Exports::ResetRelease(handle); });
    releasing.join();
    rewrite->finishing.set_value();
    retrying.join();

    // Released, so no longer retryable: no handle comes back and none is left.
    EXPECT_NE(document.find("\"TavixError\":\"RewriteFailed\""), std::string::npos) << document;
    EXPECT_NE(document.find("\"RetryHandle\":null"), std::string::npos) << document;
    EXPECT_EQ(Exports::PendingRewrites().Size(), 0u);
    // LastHandle still equals the original handle, so no new handle was minted for the Pending
    // object that the retry returned.
    EXPECT_EQ(Exports::PendingRewrites().LastHandle(), handle);
    EXPECT_EQ(rewrite->disposed, 1);
}

// AllocUtf8("") returns a buffer holding just the terminator, and the test reads it without a null
// check.
TEST(BridgeSupport, ArgumentEdges) {
    char* empty = BridgeSupport::AllocUtf8("");
    EXPECT_EQ(empty[0], '\0');
    std::free(empty);

    // An empty PIN writes nothing, not even past its NUL.
    char buffer[] = {'\0', 'x'};
    // Reading stops at the first NUL, so only the PIN's own bytes are zeroed and the 'x' after the
    // terminator survives.
    const std::optional<SecurePin> pin = BridgeSupport::ReadPinAndZero(buffer);
    ASSERT_TRUE(pin.has_value());
    EXPECT_TRUE(pin->IsEmpty());
    EXPECT_EQ(buffer[1], 'x');
    // A null pointer gives nullopt, which is distinct from an empty PIN.
    EXPECT_FALSE(BridgeSupport::ReadPinAndZero(nullptr).has_value());

    const BridgeResult ok = BridgeSupport::ToBridgeResult(FidoResult::Success());
    // Success maps to true, "Ok" and an empty string, with every optional field empty and the
    // boolean false.
    EXPECT_EQ(ok, (BridgeResult{true, "Ok", "", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}));
}

// A plain exception keeps its short type name and a message that may contain newlines. When
// exceptions are nested, FailureLine flattens every level into one line, ending in a single
// newline, with the inner text's newline replaced by a space.
TEST(FailureLine, NestedFailuresStayOnOneLine) {
    try {
        throw ObjectDisposedException("Pending");
    } catch (...) {
        const CaughtFailure failure = Exports::DescribeCurrentException();
        EXPECT_EQ(failure.ShortType, "ObjectDisposedException");
        EXPECT_EQ(failure.Message, "Cannot access a disposed object.\nObject name: 'Pending'.");
    }
    try {
        try {
            throw std::runtime_error("inner\nfailure");
        } catch (...) {
            std::throw_with_nested(ObjectDisposedException("Pending"));
        }
    } catch (...) {
        const CaughtFailure failure = Exports::DescribeCurrentException();
        const std::string line = Exports::FailureLine("ResetRelease", failure.FullText);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_NE(line.find("std::runtime_error: inner failure"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tavix
