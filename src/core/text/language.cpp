#include "core/text/language.h"

#include "core/text/language_file.h"
#include "core/text/language_folders.h"
#include "core/text/message_format.h"
#include "core/text/text_compare.h"

#include <exception>
#include <string_view>

namespace orvex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text is the message format with its placeholders filled in; the
// filled-in texts go to args. "%s" takes any non-empty text, "%u" digits,
// "%d" digits after an optional minus.
bool MatchFormat(std::string_view format, std::string_view text, std::vector<std::string>& args) {
    if (format.empty()) return text.empty();
    if (format.size() >= 2 && format[0] == '%' && format[1] == '%')
        return !text.empty() && text[0] == '%' && MatchFormat(format.substr(2), text.substr(1), args);
    if (format.size() >= 2 && format[0] == '%' && (format[1] == 's' || format[1] == 'u' || format[1] == 'd')) {
        const char kind = format[1];
        size_t first = 1, last = text.size();
        if (kind != 's') {
            size_t n = (kind == 'd' && !text.empty() && text[0] == '-') ? 1 : 0;
            const size_t sign = n;
            while (n < text.size() && IsDigit(text[n])) ++n;
            if (n == sign) return false;
            first = last = n;  // a number is all its digits
        }
        // The shortest text that lets the rest match: a later literal wins.
        for (size_t len = first; len <= last; ++len) {
            args.emplace_back(text.substr(0, len));
            if (MatchFormat(format.substr(2), text.substr(len), args)) return true;
            args.pop_back();
        }
        return false;
    }
    return !text.empty() && text[0] == format[0] && MatchFormat(format.substr(1), text.substr(1), args);
}

size_t LiteralLength(std::string_view format) { return format.size() - 2 * PlaceholderSignature(format).size(); }

std::string TranslateReasonIn(const LanguageDocument& doc, const std::string& reason, int depth) {
    if (reason.empty()) return reason;
    if (const auto exact = doc.value("Messages", reason);
        exact && !exact->empty() && PlaceholderSignature(*exact).empty())
        return *exact;
    // The message that explains most of the reason by its own words.
    const LanguageDocument::Entry* best = nullptr;
    std::vector<std::string> bestArgs;
    for (const auto& e : doc.entries()) {
        if (!EqualNoCase(e.section, "Messages") || e.value.empty()) continue;
        const std::string signature = PlaceholderSignature(e.key);
        if (signature.empty() || PlaceholderSignature(e.value) != signature) continue;
        if (LiteralLength(e.key) == 0 || (best && LiteralLength(e.key) <= LiteralLength(best->key))) continue;
        std::vector<std::string> args;
        if (!MatchFormat(e.key, reason, args)) continue;
        best = &e;
        bestArgs = std::move(args);
    }
    if (!best) return reason;
    const std::string signature = PlaceholderSignature(best->key);
    std::vector<FormatArg> args;
    for (size_t i = 0; i < bestArgs.size(); ++i)
        args.emplace_back(signature[i] == 's' && depth < 4 ? TranslateReasonIn(doc, bestArgs[i], depth + 1)
                                                           : bestArgs[i]);
    return FormatMessage(best->value, args);
}

}  // namespace

void Translator::setSeparator(const std::string& separator) {
    bool blank = true;
    for (char c : separator)
        if (static_cast<unsigned char>(c) > 32) blank = false;
    separator_ = blank ? std::string(",") : separator;
}

std::string Translator::translateUserMessage(const std::string& message) const {
    // Read afresh on every call: a new language file or an edited file takes effect at once.
    const LanguageDocument doc = LanguageDocument::load(languageFile_);
    const auto translated = doc.value("Messages", message);
    if (!translated) return message;
    // The translation becomes a format; it must ask for the same arguments as the English text.
    if (PlaceholderSignature(*translated) != PlaceholderSignature(message)) return message;
    return *translated;
}

std::string Translator::translateReason(const std::string& reason) const {
    try {
        return TranslateReasonIn(LanguageDocument::load(languageFile_), reason, 0);
    } catch (const std::exception&) {
        return reason;  // said while something already went wrong: the English reason serves
    }
}

std::string Translator::number(int64_t n) const {
    if (!numberFormat_) return std::to_string(n);
    const std::vector<std::string> locales = LanguageFileLocales(languageFile_);
    return numberFormat_(n, locales.empty() ? std::string() : locales.front());
}

}  // namespace orvex
