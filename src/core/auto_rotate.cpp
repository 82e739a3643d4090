#include "auto_rotate.h"

#include "errors.h"

namespace orvex {

// Placeholder until automatic rotation lands.
int AutoRotateFolder(const std::string&, bool, TLanguage&, bool, bool, Host&) {
    throw OrvexError("not built yet");
}

std::string WrapText(std::string_view text, size_t) { return std::string(text); }

}  // namespace orvex
