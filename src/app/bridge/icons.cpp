#include "app/bridge/icons.h"

#include <QFile>
#include <QIcon>

QIcon LoadIcon(const QString& name, const QString& themeName) {
    if (!themeName.isEmpty() && QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    if (name.isEmpty()) return {};
    const QString file = QStringLiteral(":/icons/%1.svg").arg(name);
    if (!QFile::exists(file)) return {};
    QIcon icon;
    icon.addFile(file);  // scalable: Qt renders it at whatever size and pixel ratio is asked
    return icon;
}
