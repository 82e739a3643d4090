// The language-file reader and the safe formatter. The input is a language
// file; every message it translates must keep its English placeholders (or
// come back in English), and filling a translated text never expands anything
// but our own "%s", "%u" and "%d", whatever the translation holds.
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "core/text/language.h"
#include "core/text/language_file.h"
#include "core/text/message_format.h"

namespace {

bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

size_t CountPlaceholders(std::string_view format) { return orvex::PlaceholderSignature(format).size(); }

// Fills a format with arguments that are themselves format directives: the
// result may grow only by the arguments put in for real placeholders.
void CheckFormat(std::string_view format) {
    const std::string nasty = "%s%n%999999d";
    const std::vector<orvex::FormatArg> args = {nasty, int64_t{-9223372036854775807LL - 1}, nasty};
    const std::string out = orvex::FormatMessage(format, args);
    ORVEX_FUZZ_CHECK(out.size() <= format.size() + CountPlaceholders(format) * 24);
    (void)orvex::FormatMessage(format, {});
}

const char* const kMessages[] = {
    "%s has detected %u images that can be automatically transformed to normal orientation.",
    "%s has not detected any images that can be transformed automatically.",
    "Image \"%s\" is read-only. Do you want to rotate it anyway?",
    "Unable to rotate the image",
    "Cannot open \"%s\". Invalid folder.",
    "Cancel",
};

void CheckTranslation(const orvex::Translator& translator, const std::string& key) {
    std::string text;
    try {
        text = translator.translateUserMessage(key);
    } catch (const std::exception&) {
        return;  // a file that cannot be read: the caller reports it
    }
    ORVEX_FUZZ_CHECK(text == key || orvex::PlaceholderSignature(text) == orvex::PlaceholderSignature(key));
    CheckFormat(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const orvex::LanguageDocument doc = orvex::LanguageDocument::parse(bytes);
    for (const auto& e : doc.entries())
        ORVEX_FUZZ_CHECK(ValidUtf8(e.section) && ValidUtf8(e.key) && ValidUtf8(e.value));
    ORVEX_FUZZ_CHECK(ValidUtf8(orvex::SanitizeUtf8(bytes)));
    CheckFormat(bytes);

    const auto file = orvex::fuzz::ScratchDir() / "fuzz.lng";
    orvex::fuzz::WriteBytes(file, data, size);
    orvex::Translator translator;
    translator.setLanguageFile(file.string());
    for (const char* key : kMessages) CheckTranslation(translator, key);
    // The file's own message keys too, so keys with odd placeholders are tried.
    int tried = 0;
    for (const auto& e : doc.entries()) {
        if (tried == 8) break;
        if (e.section.size() == 8 && (e.section[0] | 0x20) == 'm') {
            CheckTranslation(translator, e.key);
            ++tried;
        }
    }
    return 0;
}
