#include "language.h"

#include "language_file.h"
#include "message_format.h"

namespace orvex {

void TLanguage::SetSeparator(const std::string& separator) {
    bool blank = true;
    for (char c : separator)
        if (static_cast<unsigned char>(c) > 32) blank = false;
    FSeparator = blank ? std::string(",") : separator;
}

std::string TLanguage::TranslateUserMessage(const std::string& sMessage) const {
    // Read afresh on every call: a new LanguageFile or an edited file takes effect at once.
    const LanguageDocument doc = LanguageDocument::Load(FIniFile);
    const auto translated = doc.value("Messages", sMessage);
    if (!translated) return sMessage;
    // The translation becomes a format; it must ask for the same arguments as the English text.
    if (PlaceholderSignature(*translated) != PlaceholderSignature(sMessage)) return sMessage;
    return *translated;
}

}  // namespace orvex
