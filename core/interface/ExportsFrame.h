#pragma once

#include <string>

#include "interface/BridgeDocuments.h"
#include "interface/BridgeSupport.h"
#include "interface/Exports.h"

namespace tavix {

// The frame of one C function that returns a document: the static set-up and
// the body run inside the failure guard; a failure writes its line on
// standard error and returns onFailure's document instead. Only running out
// of memory while building that document ends the process (noexcept).
template <typename Body, typename OnFailure>
char* GuardedCall(const char* operation, Body&& body, OnFailure&& onFailure) noexcept {
    try {
        Exports::SetUp();
        return body();
    } catch (...) {
        const CaughtFailure failure = Exports::DescribeCurrentException();
        Exports::WriteFailureLine(operation, failure);
        return onFailure(failure);
    }
}

template <typename Document>
char* AllocDocument(const Document& document) {
    return BridgeSupport::AllocUtf8(BridgeJsonContext::Default().Serialize(document));
}

inline char* StandardFailure(const CaughtFailure& failure) { return AllocDocument(Exports::FailureResult(failure)); }

inline char* RescueFailure(const CaughtFailure& failure) {
    return AllocDocument(Exports::RescueFailureResult(failure));
}

}  // namespace tavix
