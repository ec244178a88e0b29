// Test helper: holds every call of one libfido2 function of the simulated
// keys until release() or the end of the scope, so that a test can look at
// the state while a library call is still running, whatever the order in
// which the call and its caller would otherwise have gone on.
#pragma once

#include <string>

#include "support/SimFido.h"

class HeldCalls {
public:
    HeldCalls(SimFido& sim, std::string function) : sim_(sim), function_(std::move(function))
    {
        sim_.block_in(function_.c_str(), -1);
    }
    ~HeldCalls() { release(); }
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    // Lets the held calls and every later one go on.
    void release()
    {
        if (held_)
            sim_.block_in(function_.c_str(), 0);
        held_ = false;
    }

private:
    SimFido& sim_;
    std::string function_;
    bool held_ = true;
};
