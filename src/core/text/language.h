#pragma once
// The translator: reads a language file (INI layout, UTF-8) afresh on every
// request and maps an English message to the chosen language.
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class TLanguage;
using TNotifyEvent = std::function<void(TLanguage& sender)>;
// (sender, component name, property name, old value, new value by reference)
using TLanguageNotifyEvent = std::function<void(TLanguage& sender, const std::string& component,
                                                const std::string& propertyName,
                                                const std::string& oldValue, std::string& newValue)>;

class TLanguage {
public:
    TLanguage() = default;
    virtual ~TLanguage() = default;

    const std::string& LanguageFile() const { return FIniFile; }
    void SetLanguageFile(const std::string& path) { FIniFile = path; }

    std::vector<std::string>& Properties() { return FProperties; }
    const std::vector<std::string>& Properties() const { return FProperties; }
    void SetProperties(const std::vector<std::string>& list) { FProperties = list; }

    const std::string& Separator() const { return FSeparator; }
    void SetSeparator(const std::string& separator);

    TNotifyEvent OnBeforeTranslation;
    TNotifyEvent OnAfterTranslation;
    TLanguageNotifyEvent OnTranslate;

    // The text to show for an English message. A translation whose "%s"/"%u"/"%d"
    // placeholders differ from the English key's (in kind or order) is not used.
    // Throws std::runtime_error when the file exists but cannot be read.
    std::string TranslateUserMessage(const std::string& sMessage) const;

private:
    std::string FIniFile;
    std::vector<std::string> FProperties;
    std::string FSeparator;
};

}  // namespace orvex
