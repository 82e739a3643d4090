#pragma once
// The translator: reads a language file (INI layout, UTF-8) afresh on every
// request and maps an English message to the chosen language.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class Translator {
public:
    Translator() = default;
    virtual ~Translator() = default;

    const std::string& languageFile() const { return languageFile_; }
    void setLanguageFile(const std::string& path) { languageFile_ = path; }

    std::vector<std::string>& properties() { return properties_; }
    const std::vector<std::string>& properties() const { return properties_; }
    void setProperties(const std::vector<std::string>& list) { properties_ = list; }

    const std::string& separator() const { return separator_; }
    void setSeparator(const std::string& separator);

    // The text to show for an English message. A translation whose "%s"/"%u"/"%d"
    // placeholders differ from the English key's (in kind or order) is not used.
    // Throws std::runtime_error when the file exists but cannot be read.
    std::string translateUserMessage(const std::string& message) const;

    // The text to show for a reason the core gives in English (why a photo was
    // refused, why a write failed). A reason is either a message of the file
    // itself or one filled in from a message with placeholders ("damaged JPEG
    // data: %s"); the filled-in texts are translated in turn. A reason the file
    // does not know, or a file that cannot be read, gives the reason as it is.
    std::string translateReason(const std::string& reason) const;

    // A count as the language writes it ("1.999" in German, "1,999" in
    // English): the formatter is given the number and the locale the language
    // file serves ("de"; "" without one). Plain digits without a formatter.
    using NumberFormat = std::function<std::string(int64_t number, const std::string& locale)>;
    void setNumberFormat(NumberFormat format) { numberFormat_ = std::move(format); }
    std::string number(int64_t n) const;

private:
    std::string languageFile_;
    NumberFormat numberFormat_;
    std::vector<std::string> properties_;
    std::string separator_;
};

}  // namespace orvex
