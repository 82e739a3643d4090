// The word wrap of the "no images found" message: it may only put line breaks
// in (and drop blanks at a cut), never lose or change another character, and
// it must end for any text and width.
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/operations/auto_rotate.h"
#include "fuzz_support.h"

namespace {

std::string WithoutBlanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t width = 1 + data[0] % 128;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string wrapped = orvex::WrapText(text, width);
    ORVEX_FUZZ_CHECK(WithoutBlanks(wrapped) == WithoutBlanks(text));
    (void)orvex::WrapText(text);
    return 0;
}
