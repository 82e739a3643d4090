#pragma once
// The error every file operation raises when it cannot complete. Its text is
// already translated and formatted: the outermost handler shows it as it is.
#include <stdexcept>
#include <string>

namespace orvex {

class OrvexError : public std::runtime_error {
public:
    explicit OrvexError(const std::string& message) : std::runtime_error(message) {}
};

// The photo was replaced or changed by another program (or another run) while
// being turned, and was left as that program made it.
class PhotoChangedError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

}  // namespace orvex
