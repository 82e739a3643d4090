#pragma once
// The one way a core function says it could not do its work: it returns a
// Result, which holds either the value or a Failure. Nothing is kept on the
// side (no thread-local "last error"), and nothing is printed: what a front end
// should show travels in the Failure, or as warnings in the value.
#include <expected>
#include <string>
#include <utility>

namespace orvex {

struct Failure {
    // The system's error number when the disk or the kernel said why (EROFS,
    // ENOSPC, EIO, ...), 0 when the photo itself is the reason.
    int code = 0;
    // Why, in English; the front end translates it (Translator::translateReason).
    std::string reason;
};

template <class T = void>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> Fail(std::string reason, int code = 0) {
    return std::unexpected<Failure>(Failure{code, std::move(reason)});
}

}  // namespace orvex
