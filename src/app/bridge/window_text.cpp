/*
 * Turns English messages into shown text through an optional Translator. Translate falls back to
 * the English when Translation gives nothing; the argument form then fills the placeholders from
 * texts and counts. Reason and Number use the Translator when there is one, else the English or
 * plain digits.
 */
#include "app/bridge/window_text.h"

#include <exception>
#include <vector>

#include "app/bridge/utf8_text.h"
#include "core/text/language.h"
#include "core/text/message_format.h"

namespace windowtext {

std::optional<QString> Translation(const orvex::Translator* language, const char* english) {
    if (!language) return std::nullopt;
    try {
        return utf8::Q(language->translateUserMessage(english));
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable language file
    }
}

QString Translate(const orvex::Translator* language, const char* english) {
    // The fallback covers both a null language and a language file that cannot be read.
    return Translation(language, english).value_or(QString::fromUtf8(english));
}

QString Translate(const orvex::Translator* language, const char* english, std::initializer_list<Arg> args) {
    std::vector<orvex::FormatArg> filled;
    filled.reserve(args.size());
    for (const Arg& arg : args) {
        // Counts go through Number, so a German language writes 1999 as "1.999".
        if (const auto* text = std::get_if<QString>(&arg)) filled.emplace_back(utf8::S(*text));
        else filled.emplace_back(utf8::S(Number(language, std::get<int64_t>(arg))));
    }
    return utf8::Q(orvex::FormatMessage(utf8::S(Translate(language, english)), filled));
}

QString Reason(const orvex::Translator* language, const std::string& english) {
    return language ? utf8::Q(language->translateReason(english)) : utf8::Q(english);
}

QString Number(const orvex::Translator* language, int64_t n) {
    return language ? utf8::Q(language->number(n)) : QString::number(n);
}

}  // namespace windowtext
