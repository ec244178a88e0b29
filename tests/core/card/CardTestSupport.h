#pragma once

#include <gtest/gtest.h>

#include <string>

#include "services/TavixCard.h"

namespace tavix::test {

// Runs f and checks that it raises a TavixResetException of this form.
template <class F>
void ExpectReset(F&& f, TavixResetError kind, const std::string& message, bool cardModified, std::int32_t code) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const TavixResetException& e) {
        EXPECT_EQ(e.Error(), kind) << ToString(e.Error());
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.CardModified(), cardModified);
        EXPECT_EQ(e.NativeCode(), code);
    }
}

}  // namespace tavix::test
