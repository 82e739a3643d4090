#pragma once
// The per-user settings store on Linux: an INI file in the user's config
// folder ($XDG_CONFIG_HOME, else ~/.config) under Kelmara/Orvex.ini, group
// "Main" for the settings and "DontShowMeThisDialogAgain" for the answers of
// don't-show-again questions. Every call opens the file afresh, so a value
// written by one part of Orvex is seen by the next reader, also in another
// running instance.
#include <QString>

#include "settings_store.h"

class QSettingsBackend : public orvex::SettingsBackend {
public:
    // The file of the store; follows $XDG_CONFIG_HOME at every call.
    static QString FilePath();

    std::vector<std::string> valueNames(const std::string& section) override;
    std::optional<std::string> readText(const std::string& section, const std::string& name) override;
    // Throws std::runtime_error when the file cannot be written.
    void writeText(const std::string& section, const std::string& name, const std::string& text) override;
    void removeValue(const std::string& section, const std::string& name) override;
};
