#pragma once
// Runs a clean-up when the scope ends, however it ends: the one way the core
// closes, resets or restores on an early return or an exception.
#include <utility>

namespace orvex {

template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ~ScopeGuard() {
        if (armed_) f_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    // The work succeeded and the clean-up is no longer wanted.
    void dismiss() noexcept { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace orvex
