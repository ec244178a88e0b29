#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abstractions/Bytes.h"
#include "abstractions/IFidoDevice.h"
#include "services/TavixCard.h"
#include "services/TavixResetError.h"
#include "services/TavixResetStep.h"

#include "services/TavixProcedureException.h"

namespace tavix {

// Kinds of failure of a rescue. The names are what the C interface reports and
// what the application's text keys are built from.
enum class TavixRescueError : std::int32_t {
    NoTrustedKeys = 0,
    ReadFailed = 1,
    Tampered = 2,
    ResetWindowExpired = 3,
    TouchTimeout = 4,
    Cancelled = 5,
    ResetFailed = 6,
    CreateKeyFailed = 7,
    InvalidCode = 8,
    CodeIsRequest = 9,
    WrongCode = 10,
    NotAwaitingCode = 11,
    WriteFailed = 12,
};

// The kind's name ("WrongCode"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TavixRescueError kind);

// A failed rescue step.
class TavixRescueException : public TavixProcedureException<TavixRescueError> {
public:
    using TavixProcedureException::TavixProcedureException;
};

enum class TavixRescueState : std::int32_t {
    // The key carries a valid marker; nothing to rescue.
    AlreadyTavixKey = 0,
    // The request code was issued; the key waits for the rescue code.
    AwaitingCode = 1,
    // The new marker is written.
    Completed = 2,
};

// The state's name ("AwaitingCode"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TavixRescueState state);

// What the first rescue step found and did.
struct TavixRescueStart {
    TavixRescueState State = TavixRescueState::AlreadyTavixKey;
    std::optional<std::string> RequestCode;
    bool CardWasReset = false;

    bool operator==(const TavixRescueStart&) const = default;
};

// "TavixRescueStart { State = AwaitingCode, RequestCode = ..., CardWasReset = false }"
std::string ToString(const TavixRescueStart& start);

// Gives a key that lost its marker a valid one with the maker's help, in two
// steps on two sessions: Begin reads the key (resetting it and making a new
// factory credential A when it holds none it can use) and issues the request
// code carrying A's public key; Complete checks the maker's rescue code against
// the trusted keys and this key's A and writes it as the marker credential M.
// Failures are TavixRescueException. Logs nothing.
class TavixRescuer {
public:
    // session stays the caller's. clock: elapsed milliseconds since the key was
    // plugged in; none gives a stopwatch that starts now.
    explicit TavixRescuer(IFidoDeviceSession& session, ProgressReporter progress = nullptr,
                          TavixResetStep::ElapsedClock clock = nullptr);

    TavixRescueStart Begin(const std::vector<Bytes>& trustedKeys, std::uint8_t productCode,
                           std::stop_token token = {});
    // Returns when M was written and read back as a valid marker.
    void Complete(const std::vector<Bytes>& trustedKeys, std::string_view rescueCode, std::stop_token token = {});

    // The 64-byte marker carried by a typed rescue code (InvalidCode or
    // CodeIsRequest otherwise).
    static Bytes ParseResponse(std::string_view rescueCode);

    // Whether a trusted key signed marker over the marker message of A's public
    // key (X || Y). Entries that are not uncompressed keys are skipped; one that
    // is not a curve point throws CryptoError.
    static bool IsSignedByTrustedKey(ByteSpan publicKeyXy, ByteSpan marker, const std::vector<Bytes>& trustedKeys);

    // Runs a read of the key; its TavixResetException becomes a
    // TavixRescueException (Cancelled or ReadFailed, key not modified).
    template <class Step>
    static auto Read(Step&& step) -> decltype(step()) {
        try {
            return step();
        } catch (const TavixResetException& e) {
            throw TavixRescueException(
                e.Error() == TavixResetError::Cancelled ? TavixRescueError::Cancelled : TavixRescueError::ReadFailed,
                e.what(), false, e.NativeCode(), std::current_exception());
        }
    }

    // The native status of a TavixResetException or FidoException, else 0.
    static std::int32_t NativeCode(const std::exception& e);

    // The failure of a touch wait or reset command with this status.
    static TavixRescueException ResetError(std::int32_t status, std::stop_token token);

private:
    IFidoDeviceSession& session_;
    ProgressReporter progress_;
    TavixCard card_;
    TavixResetStep::ElapsedClock clock_;
};

}  // namespace tavix
