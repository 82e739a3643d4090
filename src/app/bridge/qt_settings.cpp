#include "qt_settings.h"
#include "utf8_text.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <stdexcept>

namespace {

using utf8::Q;
using utf8::S;

void CheckWritten(QSettings& settings) {
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error("Cannot write the settings file \"" + S(settings.fileName()) + "\".");
}

}  // namespace

QString QSettingsBackend::FilePath() {
    // The same place QSettings(IniFormat, UserScope, "Kelmara", "Orvex") uses,
    // computed afresh so a changed $XDG_CONFIG_HOME is honoured.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Kelmara/Orvex.ini";
}

std::vector<std::string> QSettingsBackend::valueNames(const std::string& section) {
    QSettings settings(FilePath(), QSettings::IniFormat);
    settings.beginGroup(Q(section));
    std::vector<std::string> names;
    for (const QString& key : settings.childKeys()) names.push_back(S(key));
    return names;
}

std::optional<std::string> QSettingsBackend::readText(const std::string& section, const std::string& name) {
    QSettings settings(FilePath(), QSettings::IniFormat);
    settings.beginGroup(Q(section));
    const QVariant value = settings.value(Q(name));
    if (!value.isValid()) return std::nullopt;
    // A hand-edited value with commas comes back as a list; it was one text.
    if (value.typeId() == QMetaType::QStringList) return S(value.toStringList().join(", "));
    return S(value.toString());
}

void QSettingsBackend::writeText(const std::string& section, const std::string& name, const std::string& text) {
    QSettings settings(FilePath(), QSettings::IniFormat);
    settings.beginGroup(Q(section));
    settings.setValue(Q(name), Q(text));
    settings.endGroup();
    CheckWritten(settings);
}

void QSettingsBackend::removeValue(const std::string& section, const std::string& name) {
    QSettings settings(FilePath(), QSettings::IniFormat);
    settings.beginGroup(Q(section));
    settings.remove(Q(name));
    settings.endGroup();
    CheckWritten(settings);
}
