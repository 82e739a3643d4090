#include "core/text/percent_encoding.h"

#include <cstring>

namespace orvex {

namespace {

// Bytes that stay as they are in the path of a file URI; everything else is %XX.
bool StaysInUri(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("-_.!~*'()/&=:@+$,", c) != nullptr && c != '\0';
}

}  // namespace

std::string PercentEncodedPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (StaysInUri(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}  // namespace orvex
