#include "app/bridge/qt_settings.h"
#include "app/bridge/utf8_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/posix_io.h"
#include "core/files/temporary_file.h"

namespace {

using utf8::Q;
using utf8::S;

[[noreturn]] void CannotWrite(const QString& path, int err = 0) {
    std::string text = "Cannot write the settings file \"" + S(path) + "\".";
    if (err != 0) text += std::string(" ") + std::strerror(err);
    throw std::runtime_error(text);
}

// The permissions a new file gets from the process's umask, read without
// changing it (umask() would, for a moment, for every thread).
mode_t NewFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return 0666 & ~mode_t(std::stoul(line.substr(6), nullptr, 8));
    return 0600;
}

// Puts bytes under path in one step: a new file beside it, synced, given the
// old file's permissions and renamed over it.
void ReplaceFile(const QString& path, const QByteArray& bytes) {
    const std::string native = QFile::encodeName(path).toStdString();
    const std::string folder = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
    const std::string name = QFile::encodeName(QFileInfo(path).fileName()).toStdString();
    struct stat before {};
    const mode_t mode = ::stat(native.c_str(), &before) == 0 ? (before.st_mode & 07777) : NewFileMode();
    orvex::RemoveStaleTemporaries(folder);  // what a killed save left
    orvex::TemporaryFile file;
    int err = 0;
    if (!file.create(folder, name, err)) CannotWrite(path, err);
    if (!orvex::PwriteFull(file.fd(), bytes.constData(), size_t(bytes.size()), 0, err)) CannotWrite(path, err);
    if (::fchmod(file.fd(), mode) != 0 || ::fsync(file.fd()) != 0) CannotWrite(path, errno);
    if (!file.replace(err)) CannotWrite(path, err);
}

}  // namespace

QString QSettingsBackend::filePath() {
    // The same place QSettings(IniFormat, UserScope, "Kelmara", "Orvex") uses,
    // computed afresh so a changed $XDG_CONFIG_HOME is honoured.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Kelmara/Orvex.ini";
}

std::vector<std::string> QSettingsBackend::valueNames(const std::string& section) {
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.beginGroup(Q(section));
    std::vector<std::string> names;
    for (const QString& key : settings.childKeys()) names.push_back(S(key));
    return names;
}

std::optional<std::string> QSettingsBackend::readText(const std::string& section, const std::string& name) {
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.beginGroup(Q(section));
    const QVariant value = settings.value(Q(name));
    if (!value.isValid()) return std::nullopt;
    // A hand-edited value with commas comes back as a list; it was one text.
    if (value.typeId() == QMetaType::QStringList) return S(value.toStringList().join(", "));
    return S(value.toString());
}

void QSettingsBackend::writeText(const std::string& section, const std::string& name, const std::string& text) {
    writeValues(section, {{name, text}});
}

void QSettingsBackend::removeValue(const std::string& section, const std::string& name) {
    writeValues(section, {{name, std::nullopt}});
}

void QSettingsBackend::writeValues(const std::string& section, const std::vector<Change>& changes) {
    const QString path = filePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) CannotWrite(path, errno);
    // Read, change and replace under the lock QSettings itself takes, so a save
    // of another running instance is not undone by this one.
    QLockFile lock(path + QStringLiteral(".lock"));
    // Waited for a while, not for ever: a lock left by a crash in a folder
    // nobody may write cannot be cleared, and a save must then fail, not hang.
    constexpr int kLockWaitMs = 3000;
    if (!lock.tryLock(kLockWaitMs)) CannotWrite(path, lock.error() == QLockFile::PermissionError ? EACCES : 0);
    // QSettings writes the new text (values it does not know kept, as it
    // always has) into a private copy; the file itself is then replaced once.
    QTemporaryDir scratch;
    if (!scratch.isValid()) CannotWrite(path);
    const QString copy = scratch.filePath(QStringLiteral("settings.ini"));
    if (QFileInfo::exists(path)) {
        if (!QFile::copy(path, copy)) CannotWrite(path);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    }
    {
        QSettings settings(copy, QSettings::IniFormat);
        settings.beginGroup(Q(section));
        for (const Change& change : changes) {
            if (change.text) settings.setValue(Q(change.name), Q(*change.text));
            else settings.remove(Q(change.name));
        }
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError) CannotWrite(path);
    }
    QFile written(copy);
    if (!written.open(QIODevice::ReadOnly)) CannotWrite(path);
    ReplaceFile(path, written.readAll());
}
