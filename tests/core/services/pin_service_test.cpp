/*
 * Checks how failures become FidoResult values and how FidoPinService drives a simulated key. The
 * plain tests cover the code, text and exception forms of Fail, and the stop-token check in
 * RunServiceOperation. The fixture loads the simulated library, swaps the session sleeper for a
 * no-op so reopen delays cost nothing, and registers one device at kPath. Each service call
 * returns a future, and every test blocks on get() before it inspects the result or the simulator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "abstractions/ExceptionText.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/FidoPinService.h"
#include "support/SimFido.h"

using namespace tavix;

namespace {

constexpr const char* kPath = "/dev/hidraw0";

// Builds a SecurePin from the bytes of a NUL-terminated string, with a length that leaves out the
// terminator.
SecurePin Pin(const char* text) {
    return SecurePin::FromUtf8Bytes(reinterpret_cast<const std::uint8_t*>(text),
                                    static_cast<std::int32_t>(std::strlen(text)));
}

// Installed as the session sleeper, so a pending reopen wait returns at once instead of stalling
// the test.
void NoSleep(std::chrono::milliseconds) {}

TEST(FidoResultFail, CodeFormsFillTheirDetail) {
    // The message checks below run with no text provider set.
    FidoErrorText::SetProvider(nullptr);
    const FidoResult withText = FidoResult::Fail(0x31);
    EXPECT_FALSE(withText.IsSuccess);
    EXPECT_EQ(withText.Error, FidoNativeError::PinInvalid);
    EXPECT_EQ(withText.UserMessage, "PIN 輸入不正確");
    // Without a detail argument, the code is written as lowercase hex after "error". An explicit
    // detail, even an empty one, replaces it.
    EXPECT_EQ(withText.TechnicalDetail, "error 0x31");

    EXPECT_EQ(FidoResult::Fail(0x31, "").TechnicalDetail, "");
    EXPECT_EQ(FidoResult::Fail(0x31, "why").TechnicalDetail, "why");

    const auto valued = FidoResultOf<std::int32_t>::Fail(0x32);
    EXPECT_FALSE(valued.IsSuccess);
    // The valued form of a failure carries a Value of zero.
    EXPECT_EQ(valued.Value, 0);
    EXPECT_EQ(valued.Error, FidoNativeError::PinBlocked);

    const FidoResult ok = FidoResult::Success();
    EXPECT_TRUE(ok.IsSuccess);
    EXPECT_EQ(ok.Error, FidoNativeError::Ok);
    EXPECT_EQ(ok.UserMessage, "");
    // TechnicalDetail is optional and stays unset on success, unlike the string a failure carries.
    EXPECT_FALSE(ok.TechnicalDetail);
}

TEST(FidoResultFail, ExceptionFormCarriesTypeMessageAndNestedFailures) {
    try {
        try {
            throw FidoException(9, "inner");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::exception& e) {
        // Built from the caught outer exception. The detail starts with the outer type and message
        // and also names the nested FidoException, while the error code falls back to Unknown.
        const FidoResult result = FidoResult::Fail(e);
        EXPECT_EQ(result.Error, FidoNativeError::Unknown);
        EXPECT_EQ(result.UserMessage, "操作發生例外：outer");
        ASSERT_TRUE(result.TechnicalDetail);
        EXPECT_EQ(result.TechnicalDetail->rfind("std::runtime_error: outer", 0), 0u) << *result.TechnicalDetail;
        EXPECT_NE(result.TechnicalDetail->find("tavix::FidoException: inner"), std::string::npos)
            << *result.TechnicalDetail;
        EXPECT_EQ(FidoResultOf<std::int32_t>::Fail(e).Value, 0);
    }
}

TEST(ServiceFrame, CancelledTokenEndsWithoutRunningTheWorker) {
    std::stop_source source;
    // The stop is requested before the call, so the future holds OperationCanceledException and
    // the worker lambda never runs.
    source.request_stop();
    bool ran = false;
    auto future = RunServiceOperation(source.get_token(), [&ran] {
        ran = true;
        return 1;
    });
    EXPECT_THROW(future.get(), OperationCanceledException);
    EXPECT_FALSE(ran);
}

class PinServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        FidoDeviceSession::SetSleeperForTesting(&NoSleep);
        sim.add_device(kPath, "tavix.example Pelmo v1.0", "Tavix", 1, 2);
    }
    SimFido sim;
    FidoPinService service{NullLogger("pin"), std::make_shared<MacFidoDeviceSessionFactory>()};
};

TEST_F(PinServiceTest, SetChangeAndRetryCount) {
    const SecurePin first = Pin("1234");
    EXPECT_TRUE(service.SetPinAsync(kPath, first).get().IsSuccess);
    char pin[64];
    ASSERT_EQ(sim.get_pin(kPath, pin, sizeof pin), 4);
    EXPECT_STREQ(pin, "1234");

    const SecurePin again = Pin("9999");
    const FidoResult refused = service.SetPinAsync(kPath, again).get();  // a PIN is already set
    EXPECT_FALSE(refused.IsSuccess);
    EXPECT_NE(refused.Error, FidoNativeError::Ok);

    const SecurePin wrong = Pin("0000");
    const SecurePin fresh = Pin("567890");
    // A wrong current PIN maps to PinInvalid with a technical detail and costs one retry: 8
    // becomes 7 below, and the successful change then restores 8.
    const FidoResult bad = service.ChangePinAsync(kPath, wrong, fresh).get();
    EXPECT_EQ(bad.Error, FidoNativeError::PinInvalid);
    EXPECT_EQ(bad.UserMessage, "PIN 輸入不正確");
    EXPECT_TRUE(bad.TechnicalDetail);

    auto retries = service.GetRetryCountAsync(kPath).get();
    EXPECT_TRUE(retries.IsSuccess);
    EXPECT_EQ(retries.Value, 7);

    EXPECT_TRUE(service.ChangePinAsync(kPath, first, fresh).get().IsSuccess);
    ASSERT_EQ(sim.get_pin(kPath, pin, sizeof pin), 6);
    EXPECT_EQ(service.GetRetryCountAsync(kPath).get().Value, 8);
    // The holders are the caller's and still intact.
    EXPECT_FALSE(first.IsEmpty());
    EXPECT_FALSE(fresh.IsEmpty());
}

TEST_F(PinServiceTest, PolicyAndKeyRefusals) {
    // With a minimum length of 6, the 3-character PIN and the empty holder both fail as
    // PinPolicyViolation.
    sim.set_pin_limits(kPath, 6, 63);
    const SecurePin shortPin = Pin("123");
    EXPECT_EQ(service.SetPinAsync(kPath, shortPin).get().Error, FidoNativeError::PinPolicyViolation);
    const SecurePin empty;
    EXPECT_EQ(service.SetPinAsync(kPath, empty).get().Error, FidoNativeError::PinPolicyViolation);
    const SecurePin current = Pin("123456");
    const SecurePin fresh = Pin("654321");
    // No PIN has been set yet, so a change is refused as PinNotSet.
    EXPECT_EQ(service.ChangePinAsync(kPath, current, fresh).get().Error, FidoNativeError::PinNotSet);
    sim.set_retries(kPath, 0);
    // One injected 0x32 reply maps to PinBlocked, and the valued result carries 0.
    sim.inject("fido_dev_get_retry_count", 0x32, 1);
    const auto blocked = service.GetRetryCountAsync(kPath).get();
    EXPECT_EQ(blocked.Error, FidoNativeError::PinBlocked);
    EXPECT_EQ(blocked.Value, 0);
    // After this the query succeeds and reports the stored 0 retries as a value rather than as an
    // error.
    sim.inject("fido_dev_get_retry_count", 0, 0);
    const auto zero = service.GetRetryCountAsync(kPath).get();
    EXPECT_TRUE(zero.IsSuccess);
    EXPECT_EQ(zero.Value, 0);
}

TEST_F(PinServiceTest, OpenFailuresBecomeResults) {
    const SecurePin pin = Pin("1234");
    // Opening a missing path comes back as a failed result, not an exception. It leaves no handle
    // open.
    const FidoResult absent = service.SetPinAsync("/dev/none", pin).get();
    EXPECT_FALSE(absent.IsSuccess);
    EXPECT_NE(absent.Error, FidoNativeError::Ok);
    EXPECT_FALSE(service.GetRetryCountAsync("/dev/none").get().IsSuccess);
    EXPECT_EQ(sim.open_now(), 0u);
}

TEST_F(PinServiceTest, WaitsAtTheGateRatherThanFailingBusy) {
    // A session held directly with a -1 wait occupies the device. The service's request waits at
    // the gate instead of failing as busy, and it completes once the holder is released.
    auto holder = std::make_unique<FidoDeviceSession>(kPath, -1);
    auto pending = service.GetRetryCountAsync(kPath);
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    holder.reset();
    EXPECT_TRUE(pending.get().IsSuccess);
}

}  // namespace
