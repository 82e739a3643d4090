#pragma once
// The per-user settings store on Linux: an INI file in the user's config
// folder ($XDG_CONFIG_HOME, else ~/.config) under Kelmara/Orvex.ini, group
// "Main" for the settings and "DontShowMeThisDialogAgain" for the answers of
// don't-show-again questions. Every call opens the file afresh, so a value
// written by one part of Orvex is seen by the next reader, also in another
// running instance. Every write replaces the file in one step (a new file,
// synced, renamed over the old one, its permissions kept): a crash leaves the
// old settings or the new ones, never a mix or a torn file.
#include <QString>

#include "core/settings/settings_store.h"

class QSettingsBackend : public orvex::SettingsBackend {
public:
    // The file of the store; follows $XDG_CONFIG_HOME at every call.
    static QString filePath();

    std::vector<std::string> valueNames(const std::string& section) override;
    std::optional<std::string> readText(const std::string& section, const std::string& name) override;
    // Throws std::runtime_error when the file cannot be written.
    void writeText(const std::string& section, const std::string& name, const std::string& text) override;
    void removeValue(const std::string& section, const std::string& name) override;
    // All changes of a save in one replacement of the file.
    void writeValues(const std::string& section, const std::vector<Change>& changes) override;
};
