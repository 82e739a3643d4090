#pragma once
// Our own formatter for messages: fills "%s", "%u" and "%d" in order. A text
// from a language file is never handed to printf.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvex {

using FormatArg = std::variant<std::string, int64_t>;

// "%%" gives "%"; any other "%" sequence is copied as it stands; a placeholder
// without an argument is left empty. Never reads past its inputs.
std::string FormatMessage(std::string_view format, const std::vector<FormatArg>& args);

// The kinds of the placeholders in order, e.g. "su" for "%s ... %u".
std::string PlaceholderSignature(std::string_view format);

}  // namespace orvex
