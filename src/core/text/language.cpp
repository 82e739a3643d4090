#include "language.h"

#include "language_file.h"
#include "message_format.h"

namespace orvex {

void Translator::setSeparator(const std::string& separator) {
    bool blank = true;
    for (char c : separator)
        if (static_cast<unsigned char>(c) > 32) blank = false;
    separator_ = blank ? std::string(",") : separator;
}

std::string Translator::translateUserMessage(const std::string& message) const {
    // Read afresh on every call: a new language file or an edited file takes effect at once.
    const LanguageDocument doc = LanguageDocument::Load(languageFile_);
    const auto translated = doc.value("Messages", message);
    if (!translated) return message;
    // The translation becomes a format; it must ask for the same arguments as the English text.
    if (PlaceholderSignature(*translated) != PlaceholderSignature(message)) return message;
    return *translated;
}

}  // namespace orvex
