// The rescue procedure over real device sessions on the simulated keys.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "RescueTestSupport.h"
#include "core/reset/ResetTestSupport.h"
#include "abstractions/FidoErrors.h"
#include "services/TavixCard.h"
#include "services/TavixRescuer.h"

namespace tavix {
namespace {

using test::ExpectRescue;

// Fixture whose helpers each open a new session on kPath and build a new TavixRescuer, so Begin
// and Complete share nothing but what the simulated key stores. progress gathers every progress
// key the rescuers report, in order.
class RescuerTest : public test::RescueSimTest {
protected:
    // Each step on its own session and rescuer, as the service runs them.
    TavixRescueStart Begin(std::uint8_t productCode = 12, TavixResetStep::ElapsedClock clock = [] { return 0; }) {
        FidoDeviceSession session(kPath, -1);
        TavixRescuer rescuer(session, Recorder(), std::move(clock));
        return rescuer.Begin(Trusted(), productCode);
    }

    void Complete(const std::string& code) {
        FidoDeviceSession session(kPath, -1);
        TavixRescuer rescuer(session, Recorder());
        rescuer.Complete(Trusted(), code);
    }

    TavixCardStatus Inspect() {
        FidoDeviceSession session(kPath, -1);
        return TavixCard(session).Inspect(Trusted(), true);
    }

    ProgressReporter Recorder() {
        return [this](const std::string& key) { progress.push_back(key); };
    }

    std::vector<std::string> progress;
};

// ---- Begin ----

TEST_F(RescuerTest, KeyWithValidMarkerIsLeftAlone) {
    // A single A with a marker signed by the trusted maker key is accepted as it is: no request
    // code, no reset, no writes, and the marker stays.
    SeedValid();
    EXPECT_EQ(Begin(), (TavixRescueStart{TavixRescueState::AlreadyTavixKey, std::nullopt, false}));
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 0u);
    EXPECT_EQ(Count(markerRp), 1u);
}

TEST_F(RescuerTest, KeyWithAOnlyGetsRequestCodeForItsA) {
    // The key holds one A and no marker, so Begin needs no reset, and the request code carries
    // that A and product code 12.
    const Bytes a = SeedA();
    const TavixRescueStart start = Begin(12);
    EXPECT_EQ(start.State, TavixRescueState::AwaitingCode);
    EXPECT_FALSE(start.CardWasReset);
    ASSERT_TRUE(start.RequestCode);
    EXPECT_EQ(start.RequestCode->size(), 73u);
    EXPECT_EQ(test::RescueSimTest::DecodeRequest(*start.RequestCode), std::make_pair(a, std::uint8_t{12}));
    // Read silently: no touch prompt, nothing written.
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 0u);
}

TEST_F(RescuerTest, BlankKeyIsResetAndGetsNewA) {
    // A blank key has no A, so Begin resets it, which takes two touches, and writes a new A,
    // reporting the three progress keys in that order.
    const TavixRescueStart start = Begin();
    EXPECT_EQ(start.State, TavixRescueState::AwaitingCode);
    EXPECT_TRUE(start.CardWasReset);
    EXPECT_EQ(progress, (std::vector<std::string>{"Reset.Progress.TouchFirst", "Reset.Progress.TouchSecond",
                                                  "Tavix.Progress.WriteKey"}));
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 1u);
    ASSERT_EQ(Count(factoryRp), 1u);
    EXPECT_EQ(Count(markerRp), 0u);
    ASSERT_TRUE(start.RequestCode);
    EXPECT_EQ(DecodeRequest(*start.RequestCode).first, NewestA());

    // Asked again, the key keeps its new A and gives the same code.
    EXPECT_EQ(Begin(), (TavixRescueStart{TavixRescueState::AwaitingCode, start.RequestCode, false}));
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 1u);
}

TEST_F(RescuerTest, KeyWithTwoAIsReset) {
    // Two A's are not accepted, so Begin resets the key and leaves only the newly created A, which
    // the request code carries.
    SeedA();
    SeedA();
    const TavixRescueStart start = Begin();
    EXPECT_TRUE(start.CardWasReset);
    EXPECT_EQ(Count(factoryRp), 1u);
    EXPECT_EQ(DecodeRequest(start.RequestCode.value_or("")).first, NewestA());
}

TEST_F(RescuerTest, TouchGivenWhileReadingCountsAsFirstTouch) {
    // With this injected silent-read error, the progress shows the two read keys followed directly
    // by TouchSecond, and fido_dev_get_touch_begin is never called.
    sim.set_silent_assert_error(kPath, 0x2B);
    EXPECT_TRUE(Begin().CardWasReset);
    EXPECT_EQ(progress, (std::vector<std::string>{"Tavix.Progress.ReadMarker", "Tavix.Progress.ReadKey",
                                                  "Reset.Progress.TouchSecond", "Tavix.Progress.WriteKey"}));
    EXPECT_EQ(sim.call_count("fido_dev_get_touch_begin"), 0u);
}

TEST_F(RescuerTest, MarkerThatDoesNotVerifyIsTampered) {
    // Each case carries a marker that no trusted key signed: one over the real A, one over 64
    // bytes of 7 with no A present. Either way Begin refuses with Tampered and writes nothing.
    const struct {
        const char* name;
        bool withA;
    } cases[] = {{"A and a marker by another signer", true}, {"marker without A", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshKey();
        const EvpPkeyPtr stranger = EcCrypto::GenerateP256KeyPair();
        const Bytes a = c.withA ? SeedA() : Bytes(64, 7);
        AddCredential(markerRp, MarkerFor(a, stranger.get()));
        ExpectRescue([&] { Begin(); }, TavixRescueError::Tampered, "卡上有無法驗證的 TAVIX 標記，沒有做任何變更。",
                     false);
        EXPECT_EQ(sim.call_count("fido_dev_reset"), 0u);
        EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    }
}

TEST_F(RescuerTest, ResetWindowIsCheckedBeforeTheResetCommand) {
    // The window boundary: at 9999 ms the reset still runs, while at 10000 ms Begin fails before
    // fido_dev_reset is sent, so the elapsed time must stay below 10000 ms.
    EXPECT_TRUE(Begin(12, [] { return 9999; }).CardWasReset);

    FreshKey();
    ExpectRescue([&] { Begin(12, [] { return 10000; }); }, TavixRescueError::ResetWindowExpired,
                 "已超過插入後 10 秒（10000 ms），沒有送出還原指令。", false);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 0u);
}

TEST_F(RescuerTest, FailedTouchOrResetLeavesKeyUnchanged) {
    // Each case fails at the first touch or at the reset itself, so CardModified is false and the
    // message embeds the native code in hex. In the plug-in case the default clock still reports 0
    // ms, so the refusal comes from the simulated reset.
    const struct {
        const char* name;
        std::function<void(SimFido&)> arrange;
        TavixRescueError kind;
        std::int32_t code;
    } cases[] = {
        {"first touch times out", [](SimFido& s) { s.inject("fido_dev_get_touch_status", -2, 1); },
         TavixRescueError::TouchTimeout, 0x3A},
        {"reset not touched", [](SimFido& s) { s.inject("fido_dev_reset", 0x2F, 1); },
         TavixRescueError::TouchTimeout, 0x2F},
        {"key plugged in too long", [](SimFido& s) { s.set_ms_since_plug(kPath, 10001); },
         TavixRescueError::ResetWindowExpired, 0x30},
        {"reset cancelled on the key", [](SimFido& s) { s.inject("fido_dev_reset", 0x2D, 1); },
         TavixRescueError::Cancelled, 0x2D},
        {"reset fails otherwise", [](SimFido& s) { s.inject("fido_dev_reset", 0x27, 1); },
         TavixRescueError::ResetFailed, 0x27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshKey();
        c.arrange(sim);
        ExpectRescue([&] { Begin(); }, c.kind, "還原原廠設定失敗（rc=0x" + HexAtLeast2(c.code) + "），沒有做任何變更。",
                     false, c.code);
        EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    }
}

TEST_F(RescuerTest, CancelledBeforeTheResetCommandSendsNoReset) {
    // Stop is requested from inside the clock, that is at the window check. Begin then reports
    // Cancelled with 0x2D and never sends the reset; nullptr means no progress is reported.
    std::stop_source source;
    FidoDeviceSession session(kPath, -1);
    // The user cancels between the first touch and the window check.
    TavixRescuer rescuer(session, nullptr, [&] {
        source.request_stop();
        return 0;
    });
    ExpectRescue([&] { rescuer.Begin(Trusted(), 12, source.get_token()); }, TavixRescueError::Cancelled,
                 "還原原廠設定失敗（rc=0x2D），沒有做任何變更。", false, 0x2D);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 0u);
}

TEST_F(RescuerTest, ResetErrorOfCancelledTokenIsCancelled) {
    // A stopped token turns a reset failure into Cancelled but keeps the native code 0x27, which
    // without a stopped token gives ResetFailed in the table above.
    std::stop_source source;
    source.request_stop();
    const TavixRescueException e = TavixRescuer::ResetError(0x27, source.get_token());
    EXPECT_EQ(e.Error(), TavixRescueError::Cancelled);
    EXPECT_EQ(e.NativeCode(), 0x27);
}

TEST_F(RescuerTest, NewAThatCannotBeCreatedIsReportedAsModified) {
    // The make_cred failure comes after the reset has erased the key, so the error is
    // CreateKeyFailed with CardModified true and native code 0x28.
    sim.inject("fido_dev_make_cred", 0x28, 1);
    ExpectRescue([&] { Begin(); }, TavixRescueError::CreateKeyFailed,
                 "已還原原廠設定，但建立金鑰資料失敗：建立 " + factoryRp + " 憑證失敗（rc=0x28）。", true, 0x28);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 1u);
}

// The user cancels at one point of a step: as a session call starts (the key
// still completes it) or as a progress key is shown. A call the key completed
// counts, no write starts after the cancellation, and the outcome says
// whether the key was changed.
class RescueCancelTest : public RescuerTest {
protected:
    // One callback stops the token when it is given the named point. It serves both as the session
    // hook, receiving operation names as each call starts, and as the progress reporter, receiving
    // progress keys. The step's result is returned so Begin's start value can be checked.
    template <class Step>
    auto CancelledAt(const std::string& point, Step&& step) {
        std::stop_source source;
        const auto at = [&, point](const std::string& name) {
            if (name == point) source.request_stop();
        };
        test::HookedSessionFactory factory;
        *factory.hook = [&](const std::string& op, int) { at(op); };
        const std::unique_ptr<IFidoDeviceSession> session = factory.Open(kPath, -1);
        TavixRescuer rescuer(*session, at, [] { return 0; });
        return step(rescuer, source.get_token());
    }
};

TEST_F(RescueCancelTest, BeginKeepsACompletedResetOrWriteAndWritesNothingAfter) {
    // Cancelled while the reset ran: the key is erased, no new A is written.
    ExpectRescue([&] { CancelledAt("Reset", [&](TavixRescuer& r, std::stop_token t) { r.Begin(Trusted(), 12, t); }); },
                 TavixRescueError::Cancelled, "已還原原廠設定，但建立金鑰資料失敗：已取消。", true, 0x2D);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 1u);
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    EXPECT_TRUE(Inspect().IsBlank());

    // Cancelled while the new A was written: the key holds it, and the request code carries it.
    const TavixRescueStart start = CancelledAt(
        "MakeCredential", [&](TavixRescuer& r, std::stop_token t) { return r.Begin(Trusted(), 12, t); });
    // The cancel lands as the new A is written and that write completes, so Begin returns normally
    // instead of throwing.
    EXPECT_EQ(start.State, TavixRescueState::AwaitingCode);
    EXPECT_TRUE(start.CardWasReset);
    ASSERT_EQ(Count(factoryRp), 1u);
    EXPECT_EQ(DecodeRequest(start.RequestCode.value_or("")).first, NewestA());
}

TEST_F(RescueCancelTest, CompleteCancelledBeforeTheMarkerWriteLeavesTheKeyUnchanged) {
    // The WriteMarker progress key is shown before the marker credential is made, so stopping
    // there means fido_dev_make_cred never runs and CardModified stays false.
    const std::string code = RescueCodeFor(SeedA());
    ExpectRescue(
        [&] {
            CancelledAt("Tavix.Progress.WriteMarker",
                        [&](TavixRescuer& r, std::stop_token t) { r.Complete(Trusted(), code, t); });
        },
        TavixRescueError::Cancelled, "寫入 TAVIX key 資料失敗：已取消。", false, 0x2D);
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    EXPECT_EQ(Count(markerRp), 0u);
}

TEST_F(RescuerTest, NoTrustedKeysRefusesBothSteps) {
    // An empty trusted-key list is refused at the start of both steps, before any assertion read
    // of the key.
    SeedA();
    FidoDeviceSession session(kPath, -1);
    TavixRescuer rescuer(session);
    const std::string message = "這個版本沒有設定任何信任的公鑰。";
    ExpectRescue([&] { rescuer.Begin({}, 12); }, TavixRescueError::NoTrustedKeys, message, false);
    ExpectRescue([&] { rescuer.Complete({}, RescueCodeFor(NewestA())); }, TavixRescueError::NoTrustedKeys, message,
                 false);
    EXPECT_EQ(sim.call_count("fido_dev_get_assert"), 0u);
}

// ---- Complete ----

TEST_F(RescuerTest, MakersAnswerBecomesValidMarker) {
    // The whole exchange: Begin's request code is answered as the maker would, then Complete
    // stores the marker. progress is cleared so that only Complete's keys remain, and Inspect must
    // find a valid marker equal to the code's payload and one M credential.
    SeedA();
    const TavixRescueStart start = Begin();
    const std::string code = Answer(start.RequestCode.value_or(""));
    progress.clear();
    Complete(code);
    EXPECT_EQ(progress, std::vector<std::string>{"Tavix.Progress.WriteMarker"});
    const TavixCardStatus status = Inspect();
    EXPECT_EQ(status.MarkerValid, std::optional<bool>(true));
    EXPECT_EQ(status.Marker, TavixRescuer::ParseResponse(code));
    EXPECT_EQ(status.CountM, 1);
}

TEST_F(RescuerTest, MalformedCodesAreRefusedBeforeTheKeyIsRead) {
    const Bytes a = SeedA();
    std::string flipped = RescueCodeFor(a);
    // Toggling the second character between 0 and 1 keeps the text well formed but breaks the
    // checksum.
    flipped[1] = flipped[1] == '0' ? '1' : '0';
    // Rebuilds the signature payload under version 2 with a correct checksum from the installed
    // tag, so only the version is wrong.
    Bytes versionTwo = TavixRescuer::ParseResponse(RescueCodeFor(a));
    versionTwo.insert(versionTwo.begin(), {2, TavixRescueCode::RescueKind});
    const Bytes check = TavixRescueCode::Checksum(versionTwo);
    versionTwo.insert(versionTwo.end(), check.begin(), check.end());

    const struct {
        const char* name;
        std::string code;
        TavixRescueError kind;
        std::string message;
    } cases[] = {
        {"request code", TavixRescueCode::EncodeRequest(a, 12), TavixRescueError::CodeIsRequest,
         "這是求救碼，不是救援碼。"},
        {"one character changed", flipped, TavixRescueError::InvalidCode, "救援碼格式錯誤（ChecksumMismatch）。"},
        {"version 2", TavixRescueCode::Group(TavixRescueCode::ToBase32(versionTwo)), TavixRescueError::InvalidCode,
         "救援碼格式錯誤（UnsupportedVersion）。"},
        {"empty", "", TavixRescueError::InvalidCode, "救援碼格式錯誤（Malformed）。"},
        {"invalid UTF-8", "\xFF\xFE-0123", TavixRescueError::InvalidCode, "救援碼格式錯誤（Malformed）。"},
        {"cut short", RescueCodeFor(a).substr(0, 100), TavixRescueError::InvalidCode, "救援碼格式錯誤（Malformed）。"},
    };
    // One session and one rescuer serve every case, since each must be refused from the text
    // alone; fido_dev_get_assert staying at zero shows the key was never read.
    FidoDeviceSession session(kPath, -1);
    TavixRescuer rescuer(session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRescue([&] { rescuer.Complete(Trusted(), c.code); }, c.kind, c.message, false);
    }
    EXPECT_EQ(sim.call_count("fido_dev_get_assert"), 0u);
}

TEST_F(RescuerTest, CodeNotMadeForThisKeyIsRefused) {
    // Neither code verifies against this key's A with a trusted key: one is a trusted signature
    // over another key, the other an untrusted signature over this A. Both are WrongCode and
    // nothing is written.
    const Bytes a = SeedA();
    const EvpPkeyPtr stranger = EcCrypto::GenerateP256KeyPair();
    const struct {
        const char* name;
        std::string code;
    } cases[] = {
        {"trusted signature over another key", RescueCodeFor(OtherKey())},
        {"this key, untrusted signer", RescueCodeFor(a, stranger.get())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRescue([&] { Complete(c.code); }, TavixRescueError::WrongCode,
                     "救援碼不是給這把金鑰的，沒有做任何變更。", false);
    }
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    EXPECT_EQ(Count(markerRp), 0u);
}

TEST_F(RescuerTest, CompleteNeedsAKeyAwaitingItsCode) {
    // A key that already is valid.
    SeedValid();
    // A code for the A of a key that already holds a valid marker, reused after FreshKey on a
    // blank key: both give NotAwaitingCode, and the second message reports zero A.
    const std::string code = RescueCodeFor(NewestA());
    ExpectRescue([&] { Complete(code); }, TavixRescueError::NotAwaitingCode, "這把金鑰已經是 TAVIX key。", false);

    // A blank key.
    FreshKey();
    ExpectRescue([&] { Complete(code); }, TavixRescueError::NotAwaitingCode, "卡上應只有 1 張 A（目前 0）。", false);
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
}

TEST_F(RescuerTest, FailedMarkerWriteIsReportedAsModified) {
    // Failures during the marker write leave CardModified true. When the key drops writes, the
    // count after writing finds no M and the exact message is checked. After an unplug only the
    // message prefix is compared (rfind at position 0), and the native code must be nonzero.
    const struct {
        const char* name;
        std::function<void(SimFido&)> arrange;
        std::string message;
        bool exactMessage;
        TavixRescueError kind;
    } cases[] = {
        {"key stores nothing", [](SimFido& s) { s.set_drop_writes(kPath, 1); },
         "寫入 TAVIX key 資料失敗：寫入後每個 rp 應只有 1 張憑證（A 1、M 0）。", true, TavixRescueError::WriteFailed},
        {"key pulled out while writing", [](SimFido& s) { s.unplug_on("fido_dev_make_cred"); },
         "寫入 TAVIX key 資料失敗：建立 marker.tavix.example 憑證失敗（rc=0x", false, TavixRescueError::WriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshKey();
        const std::string code = RescueCodeFor(SeedA());
        c.arrange(sim);
        try {
            Complete(code);
            ADD_FAILURE() << "no exception";
        } catch (const TavixRescueException& e) {
            EXPECT_EQ(e.Error(), c.kind);
            EXPECT_TRUE(e.CardModified());
            if (c.exactMessage) {
                EXPECT_EQ(std::string(e.what()), c.message);
            } else {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
                EXPECT_NE(e.NativeCode(), 0);
            }
        }
    }
}

// ---- the signature check ----

TEST_F(RescuerTest, SignatureCheckSkipsMalformedTrustedKeys) {
    // Trusted keys that cannot be used, 64 bytes of 4 and the maker key with a 0x02 prefix byte,
    // are skipped instead of ending the check, so it succeeds once the real maker key follows
    // them. Without that key, or with a signature one byte short, the check fails.
    const Bytes a = SeedA();
    const Bytes marker = MarkerFor(a);
    Bytes compressedForm = makerPublic;
    compressedForm[0] = 0x02;
    EXPECT_TRUE(TavixRescuer::IsSignedByTrustedKey(a, marker, {Bytes(64, 4), compressedForm, makerPublic}));
    EXPECT_FALSE(TavixRescuer::IsSignedByTrustedKey(a, marker, {Bytes(64, 4), compressedForm}));
    EXPECT_FALSE(TavixRescuer::IsSignedByTrustedKey(a, Bytes(marker.begin(), marker.end() - 1), Trusted()));
}

}  // namespace
}  // namespace tavix
