/*
 * Exercises TavixResetter against a simulated key, checking both the TavixResetException it throws
 * (kind, message, CardModified, NativeCode) and the simulator's per-function call counts, which
 * show whether a device command such as fido_dev_reset was ever sent. Each resetter from the
 * fixture gets an injected clock, whose milliseconds are weighed against the reset window, and a
 * progress callback that appends each message key to one shared vector, so tests can steer timing
 * and check step order. Raised turns a thrown exception into a returned value so checks run
 * outside any try block. The last test calls the static ResetError mapping with no device at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResetTestSupport.h"
#include "services/TavixResetter.h"

namespace tavix {
namespace {

using test::SimKeyFixture;

class ResetterTest : public SimKeyFixture {
protected:
    // The session opens only after the base fixture's setup, and TearDown disposes it before the
    // base teardown, so the session never outlives the fixture beneath it.
    void SetUp() override {
        SimKeyFixture::SetUp();
        session = factory.Open(kPath, -1);
    }
    void TearDown() override {
        if (session) session->Dispose();
        SimKeyFixture::TearDown();
    }

    // The default clock returns 0 ms, so the window stays open unless a test passes its own clock;
    // the progress lambda captures this, so keys from every resetter built here land in one vector
    // in call order.
    TavixResetter Resetter(ResetClock clock = [] { return std::int64_t{0}; }) {
        return TavixResetter(*session, [this](const std::string& key) { progress.push_back(key); }, std::move(clock));
    }

    MacFidoDeviceSessionFactory factory;
    std::unique_ptr<IFidoDeviceSession> session;
    std::vector<std::string> progress;
};

template <class F>
TavixResetException Raised(F&& f) {
    try {
        f();
    } catch (const TavixResetException& e) {
        return e;
    }
    ADD_FAILURE() << "no TavixResetException";
    return TavixResetException(TavixResetError::NoTrustedKeys, "", false, 0);
}

// 10000 ms elapsed is already too late while 9999 ms is in time, so the window closes at its 10000
// ms bound itself.
TEST_F(ResetterTest, WindowClosesAtExactlyTenSeconds) {
    SeedTavixKey();
    const Bytes oldA = PublicXyA();

    const TavixResetException late = Raised([&] { Resetter([] { return std::int64_t{10000}; }).ResetAndReprovision({makerPublic}, maker.get()); });
    EXPECT_EQ(late.Error(), TavixResetError::ResetWindowExpired);
    EXPECT_STREQ(late.what(), "已超過插入後 10 秒（10000 ms），沒有送出還原指令。");
    EXPECT_FALSE(late.CardModified());
    EXPECT_EQ(late.NativeCode(), 0);
    EXPECT_EQ(sim->call_count("fido_dev_reset"), 0u);
    EXPECT_TRUE(HasValidMarker());
    EXPECT_EQ(PublicXyA(), oldA);

    // At 9999 ms the reset runs once and the key is reprovisioned, so A's public point differs
    // from the seeded one while the marker verifies again.
    TavixResetter inTime = Resetter([] { return std::int64_t{9999}; });
    inTime.ResetAndReprovision({makerPublic}, maker.get());
    EXPECT_FALSE(inTime.CanRetry());
    EXPECT_EQ(sim->call_count("fido_dev_reset"), 1u);
    EXPECT_TRUE(HasValidMarker());
    EXPECT_NE(PublicXyA(), oldA);
}

TEST_F(ResetterTest, CancellationAfterTheTouchSendsNoReset) {
    SeedTavixKey();
    std::stop_source stop;
    TavixResetter resetter = Resetter([&stop] {
        stop.request_stop();  // the user cancels right after the first touch
        return std::int64_t{0};
    });
    // The clock callback stops this token, so the resetter sees the stop after the touch but
    // before fido_dev_reset and reports Cancelled with the card untouched.
    const TavixResetException e = Raised([&] { resetter.ResetAndReprovision({makerPublic}, maker.get(), stop.get_token()); });
    EXPECT_EQ(e.Error(), TavixResetError::Cancelled);
    EXPECT_FALSE(e.CardModified());
    EXPECT_EQ(sim->call_count("fido_dev_reset"), 0u);
    EXPECT_FALSE(resetter.CanRetry());
    EXPECT_TRUE(HasValidMarker());
}

// An empty trusted list gives NoTrustedKeys, while a null key and a key whose public half is not
// trusted both give ResetKeyUnavailable with the same message.
TEST_F(ResetterTest, RefusesBeforeSendingAnything) {
    SeedTavixKey();
    EvpPkeyPtr stranger = EcCrypto::GenerateP256KeyPair();
    struct Case {
        const char* name;
        std::vector<Bytes> trusted;
        EVP_PKEY* key;
        TavixResetError error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no trusted key", {}, maker.get(), TavixResetError::NoTrustedKeys, "這個版本沒有設定任何信任的公鑰。"},
        {"no reset key", {makerPublic}, nullptr, TavixResetError::ResetKeyUnavailable, "這個版本沒有可用的重置私鑰。"},
        {"untrusted reset key", {makerPublic}, stranger.get(), TavixResetError::ResetKeyUnavailable,
         "這個版本沒有可用的重置私鑰。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TavixResetException e = Raised([&] { Resetter().ResetAndReprovision(c.trusted, c.key); });
        EXPECT_EQ(e.Error(), c.error);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_FALSE(e.CardModified());
        EXPECT_EQ(e.NativeCode(), 0);
    }
    // Counted once after all three cases: no assertion was read and no reset sent, so each refusal
    // comes before any device I/O.
    EXPECT_EQ(sim->call_count("fido_dev_get_assert"), 0u);
    EXPECT_EQ(sim->call_count("fido_dev_reset"), 0u);
}

// A blank key reports NoMarker and a key holding only credential A reports NotVerified; both share
// one message and neither changes the card.
TEST_F(ResetterTest, KeysWithoutValidMarkerAreLeftAlone) {
    struct Case {
        const char* name;
        bool seedA;
        TavixResetError error;
    };
    for (const Case& c : {Case{"blank", false, TavixResetError::NoMarker}, Case{"A only", true, TavixResetError::NotVerified}}) {
        SCOPED_TRACE(c.name);
        if (c.seedA) SeedAOnly();
        const TavixResetException e = Raised([&] { Resetter().ResetAndReprovision({makerPublic}, maker.get()); });
        EXPECT_EQ(e.Error(), c.error);
        EXPECT_STREQ(e.what(), "無法確認這把金鑰是 TAVIX key，沒有做任何變更。");
        EXPECT_FALSE(e.CardModified());
    }
    EXPECT_EQ(sim->call_count("fido_dev_get_touch_begin"), 0u);
    EXPECT_EQ(sim->call_count("fido_dev_reset"), 0u);
    EXPECT_EQ(sim->call_count("fido_dev_make_cred"), 0u);
    // The A credential seeded in the second case is still there, so a failed check deletes
    // nothing.
    EXPECT_EQ(CountA(), 1u);
}

TEST_F(ResetterTest, ReadFailureKeepsItsKindAndCode) {
    SeedTavixKey();
    // The exception keeps ReadFailed, names the marker RP and rc in its message, reports 0x7F as
    // NativeCode and carries the underlying error as Inner.
    sim->inject("fido_dev_get_assert", 0x7F, 1);
    const TavixResetException e = Raised([&] { Resetter().ResetAndReprovision({makerPublic}, maker.get()); });
    EXPECT_EQ(e.Error(), TavixResetError::ReadFailed);
    EXPECT_EQ(std::string(e.what()), "讀取 " + markerRp + " 失敗（rc=0x7F）。");
    EXPECT_FALSE(e.CardModified());
    EXPECT_EQ(e.NativeCode(), 0x7F);
    EXPECT_NE(e.Inner(), nullptr);
}

// The touch given during the marker read is taken as the first touch, so no separate
// fido_dev_get_touch_begin is issued.
TEST_F(ResetterTest, TouchGivenWhileReadingCountsAsFirstTouch) {
    SeedTavixKey();
    sim->set_silent_assert_error(kPath, 0x2B);
    TavixResetter resetter = Resetter();
    resetter.ResetAndReprovision({makerPublic}, maker.get());
    EXPECT_EQ(sim->call_count("fido_dev_get_touch_begin"), 0u);
    // Read marker and key, ask for the second touch, read both again, write key then marker, then
    // read both once more to verify.
    const std::vector<std::string> expected = {
        "Tavix.Progress.ReadMarker", "Tavix.Progress.ReadKey",    "Reset.Progress.TouchSecond",
        "Tavix.Progress.ReadMarker", "Tavix.Progress.ReadKey",    "Tavix.Progress.WriteKey",
        "Tavix.Progress.WriteMarker", "Tavix.Progress.ReadMarker", "Tavix.Progress.ReadKey",
    };
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(HasValidMarker());
}

TEST_F(ResetterTest, RetryIsRefusedUnlessTheKeyWasLeftBlank) {
    constexpr const char* kRefused = "只有在同一次操作中還原成功、重新寫入失敗、卡仍空白時才能重試。";
    TavixResetter fresh = Resetter();
    try {
        fresh.RetryReprovision(maker.get());
        ADD_FAILURE() << "retry on a new resetter";
    } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), kRefused);
    }

    // A written, M refused: the key is not blank, so no retry.
    SeedTavixKey();
    // Arms a fido_dev_make_cred failure with 0x28 just as the marker write is announced, so A gets
    // written and M fails.
    struct InjectOnSecondWrite {
        SimFido& sim;
        void operator()(const std::string& key) const {
            if (key == "Tavix.Progress.WriteMarker") sim.inject("fido_dev_make_cred", 0x28, 1);
        }
    };
    TavixResetter failing(*session, InjectOnSecondWrite{*sim}, [] { return std::int64_t{0}; });
    const TavixResetException e = Raised([&] { failing.ResetAndReprovision({makerPublic}, maker.get()); });
    EXPECT_EQ(e.Error(), TavixResetError::RewriteFailed);
    EXPECT_EQ(std::string(e.what()), "已還原原廠設定，但重新寫入 TAVIX key 資料失敗：建立 " + markerRp + " 憑證失敗（rc=0x28）。");
    EXPECT_TRUE(e.CardModified());
    EXPECT_EQ(e.NativeCode(), 0x28);
    // One A and no M leave the key not blank, so CanRetry is false and RetryReprovision throws.
    EXPECT_FALSE(failing.CanRetry());
    EXPECT_EQ(CountA(), 1u);
    EXPECT_EQ(CountM(), 0u);
    EXPECT_THROW(failing.RetryReprovision(maker.get()), InvalidOperationException);
}

// ResetError maps a raw status to a kind and code: 0x2F and 0x3A are TouchTimeout, -2 and 2 are
// TouchTimeout reported as 0x3A, 0x2D is Cancelled, 0x2E and -1 are ResetFailed, 0x30 is
// ResetWindowExpired, and a stop already requested makes 0x27 Cancelled with 0x27 kept.
TEST(ResetErrorTest, MapsStatusesToKinds) {
    struct Case {
        std::int32_t status;
        bool cancelled;
        TavixResetError error;
        std::int32_t code;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {0x30, false, TavixResetError::ResetWindowExpired, 0x30, "30"},
        {0x2F, false, TavixResetError::TouchTimeout, 0x2F, "2F"},
        {0x3A, false, TavixResetError::TouchTimeout, 0x3A, "3A"},
        {-2, false, TavixResetError::TouchTimeout, 0x3A, "3A"},
        {2, false, TavixResetError::TouchTimeout, 0x3A, "3A"},
        {0x2D, false, TavixResetError::Cancelled, 0x2D, "2D"},
        {0x2E, false, TavixResetError::ResetFailed, 0x2E, "2E"},
        {-1, false, TavixResetError::ResetFailed, -1, "FFFFFFFF"},
        {0x27, true, TavixResetError::Cancelled, 0x27, "27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::stop_source source;
        if (c.cancelled) source.request_stop();
        const TavixResetException e = TavixResetter::ResetError(c.status, source.get_token());
        EXPECT_EQ(e.Error(), c.error) << ToString(e.Error());
        EXPECT_EQ(e.NativeCode(), c.code);
        EXPECT_FALSE(e.CardModified());
        // The code is printed as uppercase hex over 32 bits, so -1 shows as FFFFFFFF and 0x3A as
        // 3A.
        EXPECT_EQ(std::string(e.what()), std::string("還原原廠設定失敗（rc=0x") + c.shown + "），沒有做任何變更。");
    }
}

}  // namespace
}  // namespace tavix
