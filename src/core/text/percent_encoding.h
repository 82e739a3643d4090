#pragma once
// A path written as the path of a file URI: the desktop's thumbnail cache names
// its entries after it, and the trash's "Path=" line holds it.
#include <string>
#include <string_view>

namespace orvex {

// The path's bytes percent-encoded: letters, digits and - _ . ! ~ * ' ( ) / & =
// : @ + $ , stay, every other byte (blank, '%', '#', ';', '?', non-ASCII UTF-8
// bytes, ...) becomes %XX with upper-case hex digits.
std::string PercentEncodedPath(std::string_view path);

}  // namespace orvex
