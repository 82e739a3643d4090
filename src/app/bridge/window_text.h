#pragma once
// The one way the window turns an English message into the text it shows:
// the chosen language file's translation (one whose placeholders differ from
// the English key's is not used), its placeholders filled in by our own
// formatter -- a text from a language file never reaches printf -- and counts
// written the way the language writes them ("1.999" in German). Without a
// language, or when its file cannot be read, the English text is shown.
//
// The texts of the windows' own parts (captions, hints) are translated by
// their object paths instead: see form_translation.h.
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

namespace orvex {
class Translator;
}

namespace windowtext {

// What fills a placeholder: a text, or a count written in the language's digits.
using Arg = std::variant<QString, int64_t>;

// The message in the language; the English text without one.
QString Translate(const orvex::Translator* language, const char* english);

// The same, with "%s", "%u" and "%d" filled in order from args.
QString Translate(const orvex::Translator* language, const char* english, std::initializer_list<Arg> args);

// The language file's text for the message; nothing without a language or
// when its file cannot be read (the caller keeps what it shows already).
std::optional<QString> Translation(const orvex::Translator* language, const char* english);

// A reason the core gives in English (why a photo was refused, why a write
// failed), in the language; the reason as it is when the file does not know it.
QString Reason(const orvex::Translator* language, const std::string& english);

// A count as the language writes it; plain digits without a language.
QString Number(const orvex::Translator* language, int64_t n);

}  // namespace windowtext
